// The main thread is the process's first thread; UI-bound rules key off it.
#pragma once

bool isMainThread();
