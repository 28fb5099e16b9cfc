// The readers of the JSON state files the suite shares with the main application. The
// first byte picks the record, the rest is the file's text, read as JsonFile reads a
// state file; a record that decodes is written back out as its writer would.

#include "CatalogCore/DriveHelperConfig.h"
#include "CatalogCore/DriveHelperControl.h"
#include "CatalogCore/DriveHelperSnapshot.h"
#include "CatalogCore/LandedEvent.h"
#include "CatalogCore/TransferBeacon.h"
#include "Platform/Formats/JsonRead.h"
#include "Platform/Formats/JsonWriter.h"
#include "Resolve/CloudLibrary/ResolveCloudConnection.h"
#include "Resolve/CloudLibrary/ResolveCloudLoginBlock.h"
#include "Resolve/CloudLibrary/ResolveCloudStatus.h"
#include "Resolve/HelperFiles/ResolveActivitySnapshot.h"
#include "Resolve/HelperFiles/ResolveHelperSnapshot.h"
#include "Resolve/HelperFiles/ResolveRenderOffer.h"
#include "fuzz/FuzzInput.h"

#include <iterator>

namespace {

template <typename Record>
void decode(const nlohmann::json& object)
{
    if (const auto record = Record::fromJson(object)) {
        JsonWriter::serialize(record->toJson(), JsonWriter::Style::pretty);
    }
}

using Decoder = void (*)(const nlohmann::json&);

constexpr Decoder decoders[] = {
    decode<DriveHelperConfig>,     // orvo-helper.json
    decode<DriveHelperSnapshot>,   // drive-helper-status.json
    decode<DriveHelperControl>,    // drive-helper-control.json
    decode<TransferBeacon>,        // orvo-transfer-state.json
    decode<LandedEvent>,           // one line of orvo-landed-events.jsonl
    decode<ResolveHelperSnapshot>, // resolve-helper-status.json
    decode<ResolveActivitySnapshot>,
    decode<ResolveRenderOffer>,
    decode<ResolveCloudConnection>, // resolve-cloud/connection.json
    decode<ResolveCloudStatus>,
    decode<ResolveCloudLoginBlock>,
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0) return 0;
    const Decoder decoder = decoders[data[0] % std::size(decoders)];
    if (const auto object = JsonRead::parseObject(FuzzInput::text(data + 1, size - 1))) {
        decoder(*object);
    }
    return 0;
}
