#include "Look.h"

#include <cstdio>

namespace redpipecore {

namespace {

constexpr float identityCdl[10] = {1, 1, 0, 1, 1, 0, 1, 1, 0, 1};

bool cdlIsIdentity(const R3DSDK::ImageProcessingSettings& settings)
{
    for (int i = 0; i < 10; ++i) {
        if (settings.cdl[i] != identityCdl[i]) {
            return false;
        }
    }
    return true;
}

struct Name {
    int value;
    const char* text;
};

template <size_t N>
const char* nameOf(const Name (&names)[N], int value)
{
    for (const Name& name : names) {
        if (name.value == value) {
            return name.text;
        }
    }
    return "?";
}

constexpr Name colorVersions[] = {{1, "Legacy v1"}, {2, "Legacy v2 (FLUT)"}, {3, "IPP2"}, {4, "Broadcast"}};
constexpr Name pipelines[] = {{0, "PrimaryDev (log out)"}, {1, "FullGraded"}};
constexpr Name gammas[] = {{0, "Linear"},       {1, "Rec.709"},       {8, "sRGB"},     {9, "REDlogFilm"},
                           {12, "REDgamma4"},   {14, "HDR2084 (PQ)"}, {15, "BT.1886"}, {16, "Log3G12"},
                           {18, "Log3G10"},     {19, "HLG"},          {20, "Gamma 2.2"}, {21, "Gamma 2.6"}};
constexpr Name spaces[] = {{0, "CameraRGB"},        {1, "Rec.709"}, {4, "sRGB"},          {5, "Adobe RGB"},
                           {13, "Rec.2020"},        {15, "REDWideGamutRGB"}, {16, "DCI-P3"}, {17, "ProPhoto RGB"},
                           {18, "P3-D65"}};
constexpr Name toneMaps[] = {{0, "Low"}, {1, "Medium"}, {2, "High"}, {3, "None"}};

} // namespace

void PrepareIps(const R3DSDK::Clip& clip, bool look, R3DSDK::ImageProcessingSettings& settings, const char* pathName)
{
    const bool rmd = clip.RmdSidecarPresent();
    if (look) {
        clip.GetDefaultImageProcessingSettings(settings);
        if (settings.lut3d) {
            settings.lut3dEnabled = true;
        }
        if (!settings.cdlEnabled && !cdlIsIdentity(settings)) {
            settings.cdlEnabled = true;
        }
    } else {
        clip.GetClipImageProcessingSettings(settings);
        settings.lut3dEnabled = false;
        settings.cdlEnabled = false;
    }
    settings.CheckBounds();
    LogLookSummary(clip, settings, rmd, pathName);
}

void LogLookSummary(const R3DSDK::Clip& clip, const R3DSDK::ImageProcessingSettings& settings, bool rmdPresent,
                    const char* pathName)
{
    const bool cdl = settings.cdlEnabled || !cdlIsIdentity(settings);
    const char* lut = settings.lut3d ? "on" : clip.Camera3DLutPresent() ? "available (off)" : "no";
    std::fprintf(stderr,
                 "[redpipe] look[%s]: rmd=%s  color=%s  pipeline=%s  gamma=%s  space=%s  tonemap=%s  cdl=%s  3dlut=%s  "
                 "kelvin=%.0f  exposure=%+.2f  iso=%zu\n",
                 pathName, rmdPresent ? "yes" : "no (clip defaults)", nameOf(colorVersions, settings.colorVersion),
                 nameOf(pipelines, settings.imagePipelineMode), nameOf(gammas, settings.gammaCurve),
                 nameOf(spaces, settings.colorSpace), nameOf(toneMaps, settings.toneMapMode), cdl ? "on" : "off", lut,
                 settings.kelvin, settings.exposure, static_cast<size_t>(settings.iso));
}

} // namespace redpipecore
