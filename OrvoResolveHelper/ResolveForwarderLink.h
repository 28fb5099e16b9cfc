// The cloud-library forwarder the program runs, made once by main.
#pragma once

#include "OrvoResolveHelper/ResolveForwarderControl.h"

#include <memory>

std::unique_ptr<ResolveForwarderControl> makeCloudForwarder();
