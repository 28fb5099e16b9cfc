// A library of the right version that lacks the SDK's entry points, for the loader's tests.
#include "StandInABI.h"

extern "C" int r3dsi_abi_version()
{
    return R3DSI_ABI_VERSION;
}
