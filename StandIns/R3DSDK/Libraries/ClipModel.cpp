/*
 * Loads a text descriptor of a clip into a ClipModel and computes the pictures, audio words and
 * buffer sizes that follow from it. loadClip parses the descriptor line by line, copies the
 * recorded look into the defaults and lets an optional sidecar change those defaults. For a
 * picture, decodeSize gives the dimensions, renderBaseline draws the frame and applyLook changes
 * it by the settings from effectiveSettings. Sizes that depend on the clip go through
 * checkedProduct, so an overflow is reported instead of giving a short buffer.
 */
#include "ClipModel.h"

#include "Platform/Files/RegularFile.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace r3dstandin {

using R3DSDK::ImageProcessingSettings;

namespace {

// A whole text that is a number no larger in size than an int holds: every setting is
// kept in an int, a float or a count, so any value read converts without overflow.
bool parseNumber(const std::string& text, double& value)
{
    // strtod on an empty text stops at its terminator at once, which the test below would take for
    // a complete number 0.
    if (text.empty()) {
        return false;
    }
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    // Trailing characters fail the end test, so "12abc" is rejected, and isfinite turns away "inf"
    // and "nan", which strtod accepts.
    return end && *end == '\0' && std::isfinite(value) && std::fabs(value) <= INT_MAX;
}

// Reads key=value words into a look and leaves settings that are not named as they were. Words are
// applied as they are read, so a false return can leave the look half changed; loadClip drops the
// whole clip in that case.
bool parseLook(std::istringstream& words, ImageProcessingSettings& look, const R3DSDK::Lut3D* lut)
{
    std::string word;
    while (words >> word) {
        const auto equals = word.find('=');
        if (equals == std::string::npos) {
            return false;
        }
        const std::string key = word.substr(0, equals);
        const std::string value = word.substr(equals + 1);
        if (key == "lut") {
            if (value != "on" && value != "off") {
                return false;
            }
            // Stores a pointer, not a copy. It leads into the ClipModel that owns the look, so
            // that object has to stay at its address while the look is in use.
            look.lut3d = value == "on" ? lut : nullptr;
            continue;
        }
        if (key == "cdl") {
            std::istringstream list(value);
            std::string item;
            int count = 0;
            double number = 0;
            while (std::getline(list, item, ',')) {
                // The count is tested before the write, so an eleventh item fails instead of
                // running past the ten values. Fewer than ten fail after the loop.
                if (count == 10 || !parseNumber(item, number)) {
                    return false;
                }
                look.cdl[count++] = static_cast<float>(number);
            }
            if (count != 10) {
                return false;
            }
            continue;
        }
        double number = 0;
        if (!parseNumber(value, number)) {
            return false;
        }
        if (key == "color") {
            // The cast drops any fraction, so iso=800.9 is stored as 800. parseNumber has already
            // kept the value within the range of int.
            look.colorVersion = static_cast<int>(number);
        } else if (key == "pipeline") {
            look.imagePipelineMode = static_cast<int>(number);
        } else if (key == "gamma") {
            look.gammaCurve = static_cast<int>(number);
        } else if (key == "space") {
            look.colorSpace = static_cast<int>(number);
        } else if (key == "tonemap") {
            look.toneMapMode = static_cast<int>(number);
        } else if (key == "kelvin") {
            look.kelvin = static_cast<float>(number);
        } else if (key == "exposure") {
            look.exposure = static_cast<float>(number);
        } else if (key == "iso") {
            look.iso = static_cast<int>(number);
        } else if (key == "cdl-enabled") {
            look.cdlEnabled = number != 0;
        } else {
            return false;
        }
    }
    return true;
}

// Reads frame or block indexes up to the end of the line. Repeated indexes collapse in the set,
// fractions are cut off and an empty list is accepted.
bool parseIndexList(std::istringstream& words, std::set<size_t>& into)
{
    std::string word;
    while (words >> word) {
        double number = 0;
        if (!parseNumber(word, number) || number < 0) {
            return false;
        }
        into.insert(static_cast<size_t>(number));
    }
    return true;
}

bool parseAudio(std::istringstream& words, ClipModel& clip)
{
    bool deliveredGiven = false;
    std::string word;
    while (words >> word) {
        const auto equals = word.find('=');
        double number = 0;
        // The test for a missing "=" comes first, since equals + 1 is only meaningful when one was
        // found. Negative numbers are refused because the fields are unsigned.
        if (equals == std::string::npos || !parseNumber(word.substr(equals + 1), number) || number < 0) {
            return false;
        }
        const std::string key = word.substr(0, equals);
        if (key == "channels") {
            clip.audioChannels = static_cast<size_t>(number);
        } else if (key == "samples") {
            clip.audioSamples = static_cast<unsigned long long>(number);
        } else if (key == "block") {
            clip.audioBlockInstants = static_cast<size_t>(number);
        } else if (key == "rate") {
            clip.sampleRate = static_cast<unsigned>(number);
        } else if (key == "delivered") {
            clip.audioDelivered = static_cast<unsigned long long>(number);
            deliveredGiven = true;
        } else {
            return false;
        }
    }
    // Settled after the loop because "samples" may come after other words on the line. With
    // samples=96000 and no "delivered", all 96000 count as delivered.
    if (!deliveredGiven) {
        clip.audioDelivered = clip.audioSamples;
    }
    // audioBlockCount divides by the block length, so a clip with an audio line must have one
    // above zero.
    return clip.audioBlockInstants > 0;
}

// A descriptor clip or sidecar is a few lines; a file far larger is no descriptor.
constexpr size_t largestDescriptor = 1 << 20;

// Applies the "look" lines of an RMD sidecar's text; false when it holds anything else.
bool applySidecar(const std::string& text, ClipModel& clip)
{
    std::istringstream file(text);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#') {
            continue;
        }
        // Changes the defaults and leaves the recorded look alone, so the two can be told apart
        // later.
        if (key != "look" || !parseLook(words, clip.defaults, &clip.lut)) {
            return false;
        }
    }
    return true;
}

std::string sidecarPath(const std::string& clipPath)
{
    const auto slash = clipPath.rfind('/');
    const auto dot = clipPath.rfind('.');
    // A dot counts only after the last slash: "/a/clip.x" becomes "/a/clip.RMD", while "/a.b/clip"
    // has no extension and becomes "/a.b/clip.RMD".
    const bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash);
    return (hasExtension ? clipPath.substr(0, dot) : clipPath) + ".RMD";
}

} // namespace

// Returns the clip with LSClipLoaded, or null with the reason in status. Unknown keys and
// malformed values fail the load, as does a sidecar that was read but does not parse.
std::unique_ptr<ClipModel> loadClip(const std::string& path, R3DSDK::LoadStatus& status)
{
    std::string text;
    if (!RegularFile::readAll(path, text, largestDescriptor)) {
        // errno has to be examined before any other call can change it. A file over the size limit
        // exists but is no descriptor, hence the different status.
        status = errno == EFBIG ? R3DSDK::LSNotAnR3DFile : R3DSDK::LSFileNotFound;
        return nullptr;
    }
    std::istringstream file(text);
    auto clip = std::make_unique<ClipModel>();
    // Set ahead of the parsing so that each early return below already carries the right status.
    status = R3DSDK::LSNotAnR3DFile;
    std::string line;
    bool sawMagic = false;
    while (std::getline(file, line)) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#') {
            continue;
        }
        // The first line that is neither blank nor a comment has to be the magic word with version
        // 1; no other key is looked at before that.
        if (!sawMagic) {
            std::string version;
            if (key != "R3D-STANDIN" || !(words >> version) || version != "1") {
                return nullptr;
            }
            sawMagic = true;
            continue;
        }
        bool good = true;
        if (key == "size") {
            double w = 0, h = 0;
            std::string a, b;
            // Requiring at least 1 before the casts keeps a value such as 0.5 from turning into a
            // size of 0.
            good = (words >> a >> b) && parseNumber(a, w) && parseNumber(b, h) && w >= 1 && h >= 1;
            if (good) {
                clip->width = static_cast<size_t>(w);
                clip->height = static_cast<size_t>(h);
            }
        } else if (key == "frames") {
            std::string a;
            double count = 0;
            good = (words >> a) && parseNumber(a, count) && count >= 0;
            if (good) {
                clip->frames = static_cast<size_t>(count);
            }
        } else if (key == "fps") {
            std::string a;
            double rate = 0;
            good = (words >> a) && parseNumber(a, rate);
            clip->fps = static_cast<float>(rate);
        } else if (key == "look") {
            good = parseLook(words, clip->recorded, &clip->lut);
        } else if (key == "camera-lut") {
            clip->cameraLut = true;
        } else if (key == "audio") {
            good = parseAudio(words, *clip);
        } else if (key == "fail-decode") {
            good = parseIndexList(words, clip->failDecode);
        } else if (key == "fail-queue") {
            good = parseIndexList(words, clip->failQueue);
        } else if (key == "fail-debayer") {
            good = parseIndexList(words, clip->failDebayer);
        } else if (key == "short-fill") {
            good = parseIndexList(words, clip->shortFill);
        } else if (key == "fail-audio-block") {
            good = parseIndexList(words, clip->failAudioBlock);
        } else if (key == "bad-audio-block") {
            good = parseIndexList(words, clip->badAudioBlock);
        } else if (key == "gpu") {
            std::string value;
            good = (words >> value) && value == "unsupported";
            clip->gpuUnsupported = true;
        } else {
            good = false;
        }
        if (!good) {
            return nullptr;
        }
    }
    // An accepted size line sets a width of at least 1, so a width of 0 means there was none.
    if (!sawMagic || clip->width == 0) {
        return nullptr;
    }
    // Must follow the loop, when all "look" lines have been read, and precede the sidecar, which
    // then overrides just the settings it names.
    clip->defaults = clip->recorded;
    // A sidecar that cannot be read counts as none.
    std::string sidecar;
    if (RegularFile::readAll(sidecarPath(path), sidecar, largestDescriptor)) {
        clip->rmdSidecar = true;
        if (!applySidecar(sidecar, *clip)) {
            return nullptr;
        }
    }
    status = R3DSDK::LSClipLoaded;
    return clip;
}

// Divides the clip size by the mode's factor, then rounds odd results up to even. A 1920 x 1080
// clip at one sixteenth gives 120 x 67, which becomes 120 x 68. For an unsupported mode it returns
// false and leaves width and height untouched.
bool decodeSize(const ClipModel& clip, R3DSDK::VideoDecodeMode mode, size_t& width, size_t& height)
{
    size_t factor = 0;
    switch (mode) {
    case R3DSDK::DECODE_FULL_RES_PREMIUM: factor = 1; break;
    case R3DSDK::DECODE_HALF_RES_GOOD: factor = 2; break;
    case R3DSDK::DECODE_QUARTER_RES_GOOD: factor = 4; break;
    case R3DSDK::DECODE_EIGHTH_RES_GOOD: factor = 8; break;
    case R3DSDK::DECODE_SIXTEENTH_RES_GOOD: factor = 16; break;
    default: return false;
    }
    width = clip.width / factor;
    height = clip.height / factor;
    width += width % 2;
    height += height % 2;
    return true;
}

ImageProcessingSettings effectiveSettings(const ClipModel& clip, const ImageProcessingSettings* job)
{
    // A job's settings replace the clip's entirely; nothing is merged. Without them the recorded
    // look applies with CDL and LUT switched off, while its exposure still takes effect.
    if (job) {
        return *job;
    }
    ImageProcessingSettings settings = clip.recorded;
    settings.cdlEnabled = false;
    settings.lut3d = nullptr;
    settings.lut3dEnabled = false;
    return settings;
}

namespace {

size_t indexBandRows(size_t height)
{
    // A quarter of the height, rounded down to even, at least 2 rows but no more than the picture
    // has. 1080 rows give 270, 68 give 16, and 4 give 2.
    return std::min(height, std::max<size_t>(2, (height / 4) & ~size_t{1}));
}

} // namespace

// Draws a band at the top that spells the frame number in black and white, and a colour pattern
// below it. The caller provides width x height x 3 samples. The row values that do not depend on y
// are computed once before the main loop.
void renderBaseline(size_t frame, size_t width, size_t height, uint16_t* rgb)
{
    const size_t band = indexBandRows(height);
    std::vector<uint16_t> bandRow(width), red(width);
    for (size_t x = 0; x < width; ++x) {
        // Splits the row into 16 cells, highest bit on the left. At width 1920 a cell is 120
        // pixels wide; frame 5 lights cells 13 and 15. Only the low 16 bits of the frame number
        // are shown.
        const size_t cell = x * 16 / width;
        bandRow[x] = (frame >> (15 - cell)) & 1 ? 65535 : 0;
        // Red rises from 0 at the left edge to 65535 at the right. The width test avoids dividing
        // by zero for a single column.
        red[x] = static_cast<uint16_t>(width > 1 ? x * 65535 / (width - 1) : 0);
    }
    for (size_t y = 0; y < height; ++y) {
        uint16_t* row = rgb + y * width * 3;
        const auto green = static_cast<uint16_t>(y * 65535 / (height - 1));
        for (size_t x = 0; x < width; ++x) {
            if (y < band) {
                row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = bandRow[x];
            } else {
                row[3 * x] = red[x];
                row[3 * x + 1] = green;
                // The frame number enters the blue sum, so the pattern also moves from frame to
                // frame. The mask wraps the sum into 16 bits.
                row[3 * x + 2] = static_cast<uint16_t>((frame * 4099 + x * 37 + y * 11) & 0xFFFF);
            }
        }
    }
}

void applyLook(const ImageProcessingSettings& settings, size_t width, size_t height, uint16_t* rgb)
{
    const bool cdl = settings.cdlEnabled;
    const bool lut = settings.lut3d && settings.lut3dEnabled;
    const float gain = std::exp2(settings.exposure);
    // A neutral look returns early and leaves every sample untouched, without a trip through
    // float.
    if (gain == 1.0f && !cdl && !lut) {
        return;
    }
    const size_t band = indexBandRows(height);
    // Starts below the index band so that the frame number stays readable under any look. The band
    // height must come from the same function as in renderBaseline.
    for (size_t i = band * width * 3; i < width * height * 3; ++i) {
        float value = rgb[i] / 65535.0f * gain;
        if (cdl) {
            // The start index is a multiple of 3, so i % 3 is 0 for red, 1 for green and 2 for
            // blue, and each channel has three consecutive values: a factor, an exponent and an
            // offset.
            const float* channel = settings.cdl + 3 * (i % 3);
            // Negative results are cut to zero first, because pow of a negative base with a
            // fractional exponent is not a number.
            value = std::pow(std::max(0.0f, value * channel[0] + channel[2]), channel[1]);
        }
        value = std::clamp(value, 0.0f, 1.0f);
        if (lut) {
            // An active LUT is modelled as an inversion; its table is not consulted. With exposure
            // 1, a sample of 16384 doubles to 32768 and the inversion makes it 32767.
            value = 1.0f - value;
        }
        rgb[i] = static_cast<uint16_t>(std::lround(value * 65535.0f));
    }
}

uint32_t audioWord(unsigned long long instant, size_t channel)
{
    // Packs position and channel into the word so that a sample tells where it belongs: instant 2
    // on channel 1 gives 0x000201A5. The instant repeats after 65536.
    return static_cast<uint32_t>(((instant & 0xFFFF) << 16) | ((channel & 0xFF) << 8) | 0xA5);
}

size_t audioBlockCount(const ClipModel& clip)
{
    if (clip.audioBlockInstants == 0) {
        return 0;
    }
    // Rounds up so that a partial last block counts: 2500 delivered instants in blocks of 1000
    // make 3 blocks.
    return static_cast<size_t>((clip.audioDelivered + clip.audioBlockInstants - 1) / clip.audioBlockInstants);
}

size_t audioBlockBytes(const ClipModel& clip)
{
    // A clip shorter than one block needs only what it delivers: 600 instants on 2 channels take
    // 600 x 2 x 4 = 4800 bytes, even with a block length of 1000. An overflow gives 0.
    const auto instants = std::min<unsigned long long>(clip.audioBlockInstants, clip.audioDelivered);
    return checkedProduct({static_cast<size_t>(instants), std::max<size_t>(clip.audioChannels, 1), 4}).value_or(0);
}

// Multiplies from left to right and gives nothing at the first overflow, even if a later factor is
// zero. An empty list gives 1.
std::optional<size_t> checkedProduct(std::initializer_list<size_t> factors)
{
    size_t product = 1;
    for (const size_t factor : factors) {
        if (__builtin_mul_overflow(product, factor, &product)) {
            return std::nullopt;
        }
    }
    return product;
}

// Returns a buffer owned by the calling thread, or null when it cannot grow. The pointer holds
// until the same thread asks for a larger one, and old samples remain in it, so callers must write
// what they read.
uint16_t* reusedPicture(size_t samples)
{
    // Grown, never shrunk: a decode of every frame at one size allocates once.
    thread_local std::vector<uint16_t> picture;
    if (picture.size() < samples) {
        try {
            picture.resize(samples);
        } catch (const std::bad_alloc&) {
            return nullptr;
        } catch (const std::length_error&) {
            return nullptr;
        }
    }
    return picture.data();
}

size_t rawFrameBytes(size_t width, size_t height)
{
    // Six bytes are three 16-bit samples per pixel. The header is added with its own overflow
    // check, and 0 means that the size does not fit.
    const auto picture = checkedProduct({width, height, 6});
    size_t bytes = 0;
    return picture && !__builtin_add_overflow(*picture, sizeof(RawFrameHeader), &bytes) ? bytes : 0;
}

// Looks for the name in a comma-separated environment variable, read afresh on each call. Items
// must match exactly, so a space after a comma becomes part of the name.
bool faultRequested(const char* name)
{
    const char* faults = std::getenv("R3DSDK_STANDIN_FAULTS");
    if (!faults) {
        return false;
    }
    std::istringstream list(faults);
    std::string item;
    while (std::getline(list, item, ',')) {
        if (item == name) {
            return true;
        }
    }
    return false;
}

} // namespace r3dstandin
