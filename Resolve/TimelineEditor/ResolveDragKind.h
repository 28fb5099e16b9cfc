// What dragging a clip does: move it, or trim its first or its last frame.
#pragma once

enum class ResolveDragKind { move, trimStart, trimEnd };
