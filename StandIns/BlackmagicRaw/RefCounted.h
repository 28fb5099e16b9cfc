// The reference count every object of the stand-in library carries; the object deletes
// itself when the last reference is released, on whichever thread that happens.
#pragma once

#include "StandIns/BlackmagicRaw/BlackmagicRawAPI.h"

#include <atomic>

template <class Interface> class RefCounted : public Interface {
public:
    HRESULT QueryInterface(BlackmagicRawIID, void**) override { return E_NOTIMPL; }
    std::uint32_t AddRef() override { return ++references_; }
    std::uint32_t Release() override
    {
        const std::uint32_t left = --references_;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ~RefCounted() override = default;

private:
    std::atomic<std::uint32_t> references_{1};
};
