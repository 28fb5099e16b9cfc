// The stand-in library's entry point: the factory of its codecs.
#include "StandIns/BlackmagicRaw/StandInCodec.h"

namespace {

class StandInFactory final : public RefCounted<IBlackmagicRawFactory> {
public:
    HRESULT CreateCodec(IBlackmagicRaw** codec) override
    {
        if (!codec)
            return E_POINTER;
        *codec = new StandInCodec();
        return S_OK;
    }
};

} // namespace

extern "C" __attribute__((visibility("default"))) IBlackmagicRawFactory* BlackmagicRawLibraryCreateFactory()
{
    return new StandInFactory();
}
