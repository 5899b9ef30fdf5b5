/*
 * Checks an XMP packet's properties against the predefined XMP schemas and against the extension
 * schemas the packet declares in its pdfaExtension:schemas container. Compile-time sorted tables
 * give each predefined property's value type and the fields of the built-in structured types.
 * xmp_type_key normalizes type texts, and ValueTypeMatcher checks a property's RDF shape and value
 * against a type. ExtensionContainerReader walks the container once, recording numbered failed
 * tests and collecting the declared properties and types, which PropertyChecker consults for
 * properties the catalogue lacks. inspect_xmp_schemas runs the reader before the checker, because
 * the checker needs the definitions.
 */
#include "metadata/xmp_schemas.hpp"

#include <algorithm>
#include <array>
#include <new>
#include <span>

#include <pugixml.hpp>

#include "metadata/metadata.hpp"

namespace lorvex {

namespace {

// ---------------------------------------------------------------------------
// Namespaces of the predefined schemas and of their structure fields.

namespace ns {
// Aliases shared with xmp_ns, so this file and the parser agree on the same strings.
inline constexpr std::string_view kDc = xmp_ns::kDc;
inline constexpr std::string_view kXmp = xmp_ns::kXmp;
inline constexpr std::string_view kXmpRights = "http://ns.adobe.com/xap/1.0/rights/";
inline constexpr std::string_view kXmpMM = "http://ns.adobe.com/xap/1.0/mm/";
inline constexpr std::string_view kXmpBJ = "http://ns.adobe.com/xap/1.0/bj/";
inline constexpr std::string_view kXmpTPg = "http://ns.adobe.com/xap/1.0/t/pg/";
inline constexpr std::string_view kPdf = xmp_ns::kPdf;
inline constexpr std::string_view kPhotoshop = "http://ns.adobe.com/photoshop/1.0/";
inline constexpr std::string_view kTiff = "http://ns.adobe.com/tiff/1.0/";
inline constexpr std::string_view kExif = "http://ns.adobe.com/exif/1.0/";
inline constexpr std::string_view kAux = "http://ns.adobe.com/exif/1.0/aux/";
inline constexpr std::string_view kCrs = "http://ns.adobe.com/camera-raw-settings/1.0/";
inline constexpr std::string_view kXmpDM = "http://ns.adobe.com/xmp/1.0/DynamicMedia/";
inline constexpr std::string_view kPdfaId = xmp_ns::kPdfaId;
inline constexpr std::string_view kStDim = "http://ns.adobe.com/xap/1.0/sType/Dimensions#";
inline constexpr std::string_view kStFnt = "http://ns.adobe.com/xap/1.0/sType/Font#";
inline constexpr std::string_view kXmpG = "http://ns.adobe.com/xap/1.0/g/";
inline constexpr std::string_view kXmpGImg = "http://ns.adobe.com/xap/1.0/g/img/";
inline constexpr std::string_view kStRef = "http://ns.adobe.com/xap/1.0/sType/ResourceRef#";
inline constexpr std::string_view kStEvt = "http://ns.adobe.com/xap/1.0/sType/ResourceEvent#";
inline constexpr std::string_view kStVer = "http://ns.adobe.com/xap/1.0/sType/Version#";
inline constexpr std::string_view kStJob = "http://ns.adobe.com/xap/1.0/sType/Job#";
}  // namespace ns

// ---------------------------------------------------------------------------
// The catalogue: one line per predefined property, sorted by namespace and
// name at compile time so that a lookup is a binary search.

struct CatalogueLine {
  std::string_view ns;
  std::string_view name;
  // A type text in the form xmp_type_key reads, such as "bag propername" or "lang alt".
  std::string_view type;
};

// Orders by namespace, then by name. The empty string sorts before any other, and find_line and
// has_namespace rely on that.
constexpr bool line_less(const CatalogueLine& a, const CatalogueLine& b) {
  return a.ns != b.ns ? a.ns < b.ns : a.name < b.name;
}

template <size_t N>
constexpr std::array<CatalogueLine, N> sorted_lines(std::array<CatalogueLine, N> lines) {
  // std::sort is constexpr from C++20, so each table is ordered at compile time and its source
  // order does not matter.
  std::sort(lines.begin(), lines.end(), line_less);
  return lines;
}

// Every line filled in (so the declared count is the real one), sorted,
// no property twice.
template <size_t N>
constexpr bool well_formed(const std::array<CatalogueLine, N>& lines) {
  for (size_t i = 0; i < N; ++i) {
    // An unfilled trailing element has empty views, so a declared size larger than the list fails
    // here. Strict ordering also rules out listing a property twice.
    if (lines[i].ns.empty() || lines[i].name.empty() || lines[i].type.empty()) return false;
    if (i > 0 && !line_less(lines[i - 1], lines[i])) return false;
  }
  return true;
}

// Always consulted.
constexpr auto kBaseCatalogue = sorted_lines(std::array<CatalogueLine, 172>{{
    // dc
    {ns::kDc, "contributor", "bag propername"},
    {ns::kDc, "coverage", "text"},
    {ns::kDc, "creator", "seq propername"},
    {ns::kDc, "date", "seq date"},
    {ns::kDc, "description", "lang alt"},
    {ns::kDc, "format", "mimetype"},
    {ns::kDc, "identifier", "text"},
    {ns::kDc, "language", "bag locale"},
    {ns::kDc, "publisher", "bag propername"},
    {ns::kDc, "relation", "bag text"},
    {ns::kDc, "rights", "lang alt"},
    {ns::kDc, "source", "text"},
    {ns::kDc, "subject", "bag text"},
    {ns::kDc, "title", "lang alt"},
    {ns::kDc, "type", "bag text"},
    // xmp
    {ns::kXmp, "Advisory", "bag text"},
    {ns::kXmp, "BaseURL", "url"},
    {ns::kXmp, "CreateDate", "date"},
    {ns::kXmp, "CreatorTool", "agentname"},
    {ns::kXmp, "Identifier", "bag text"},
    {ns::kXmp, "MetadataDate", "date"},
    {ns::kXmp, "ModifyDate", "date"},
    {ns::kXmp, "Nickname", "text"},
    {ns::kXmp, "Thumbnails", "alt thumbnail"},
    // xmpRights
    {ns::kXmpRights, "Certificate", "url"},
    {ns::kXmpRights, "Marked", "boolean"},
    {ns::kXmpRights, "Owner", "bag propername"},
    {ns::kXmpRights, "UsageTerms", "lang alt"},
    {ns::kXmpRights, "WebStatement", "url"},
    // xmpMM
    {ns::kXmpMM, "DerivedFrom", "resourceref"},
    {ns::kXmpMM, "DocumentID", "uri"},
    {ns::kXmpMM, "History", "seq resourceevent"},
    {ns::kXmpMM, "InstanceID", "uri"},
    {ns::kXmpMM, "LastURL", "url"},
    {ns::kXmpMM, "ManageTo", "uri"},
    {ns::kXmpMM, "ManageUI", "uri"},
    {ns::kXmpMM, "ManagedFrom", "resourceref"},
    {ns::kXmpMM, "Manager", "agentname"},
    {ns::kXmpMM, "ManagerVariant", "text"},
    {ns::kXmpMM, "RenditionClass", "renditionclass"},
    {ns::kXmpMM, "RenditionOf", "resourceref"},
    {ns::kXmpMM, "RenditionParams", "text"},
    {ns::kXmpMM, "SaveID", "integer"},
    {ns::kXmpMM, "VersionID", "text"},
    {ns::kXmpMM, "Versions", "seq version"},
    // xmpBJ
    {ns::kXmpBJ, "JobRef", "bag job"},
    // xmpTPg
    {ns::kXmpTPg, "MaxPageSize", "dimensions"},
    {ns::kXmpTPg, "NPages", "integer"},
    // pdf
    {ns::kPdf, "Keywords", "text"},
    {ns::kPdf, "PDFVersion", "text"},
    {ns::kPdf, "Producer", "agentname"},
    // photoshop
    {ns::kPhotoshop, "AuthorsPosition", "text"},
    {ns::kPhotoshop, "CaptionWriter", "propername"},
    {ns::kPhotoshop, "Category", "text"},
    {ns::kPhotoshop, "City", "text"},
    {ns::kPhotoshop, "Country", "text"},
    {ns::kPhotoshop, "Credit", "text"},
    {ns::kPhotoshop, "DateCreated", "date"},
    {ns::kPhotoshop, "Headline", "text"},
    {ns::kPhotoshop, "Instructions", "text"},
    {ns::kPhotoshop, "Source", "text"},
    {ns::kPhotoshop, "State", "text"},
    {ns::kPhotoshop, "SupplementalCategories", "text"},
    {ns::kPhotoshop, "TransmissionReference", "text"},
    {ns::kPhotoshop, "Urgency", "integer"},
    // tiff
    {ns::kTiff, "Artist", "propername"},
    {ns::kTiff, "BitsPerSample", "seq integer"},
    {ns::kTiff, "Compression", "integer"},
    {ns::kTiff, "Copyright", "lang alt"},
    {ns::kTiff, "DateTime", "date"},
    {ns::kTiff, "ImageDescription", "lang alt"},
    {ns::kTiff, "ImageLength", "integer"},
    {ns::kTiff, "ImageWidth", "integer"},
    {ns::kTiff, "Make", "propername"},
    {ns::kTiff, "Model", "propername"},
    {ns::kTiff, "Orientation", "integer"},
    {ns::kTiff, "PhotometricInterpretation", "integer"},
    {ns::kTiff, "PlanarConfiguration", "integer"},
    {ns::kTiff, "PrimaryChromaticities", "seq rational"},
    {ns::kTiff, "ReferenceBlackWhite", "seq rational"},
    {ns::kTiff, "ResolutionUnit", "integer"},
    {ns::kTiff, "SamplesPerPixel", "integer"},
    {ns::kTiff, "Software", "agentname"},
    {ns::kTiff, "TransferFunction", "seq integer"},
    {ns::kTiff, "WhitePoint", "seq rational"},
    {ns::kTiff, "XResolution", "rational"},
    {ns::kTiff, "YCbCrCoefficients", "seq rational"},
    {ns::kTiff, "YCbCrPositioning", "integer"},
    {ns::kTiff, "YCbCrSubSampling", "seq integer"},
    {ns::kTiff, "YResolution", "rational"},
    // exif
    {ns::kExif, "ApertureValue", "rational"},
    {ns::kExif, "BrightnessValue", "rational"},
    {ns::kExif, "CFAPattern", "cfapattern"},
    {ns::kExif, "ColorSpace", "integer"},
    {ns::kExif, "ComponentsConfiguration", "seq integer"},
    {ns::kExif, "CompressedBitsPerPixel", "rational"},
    {ns::kExif, "Contrast", "integer"},
    {ns::kExif, "CustomRendered", "integer"},
    {ns::kExif, "DateTimeDigitized", "date"},
    {ns::kExif, "DateTimeOriginal", "date"},
    {ns::kExif, "DeviceSettingDescription", "devicesettings"},
    {ns::kExif, "DigitalZoomRatio", "rational"},
    {ns::kExif, "ExifVersion", "text"},
    {ns::kExif, "ExposureBiasValue", "rational"},
    {ns::kExif, "ExposureIndex", "rational"},
    {ns::kExif, "ExposureMode", "integer"},
    {ns::kExif, "ExposureProgram", "integer"},
    {ns::kExif, "ExposureTime", "rational"},
    {ns::kExif, "FNumber", "rational"},
    {ns::kExif, "FileSource", "integer"},
    {ns::kExif, "Flash", "flash"},
    {ns::kExif, "FlashEnergy", "rational"},
    {ns::kExif, "FlashpixVersion", "text"},
    {ns::kExif, "FocalLength", "rational"},
    {ns::kExif, "FocalLengthIn35mmFilm", "integer"},
    {ns::kExif, "FocalPlaneResolutionUnit", "integer"},
    {ns::kExif, "FocalPlaneXResolution", "rational"},
    {ns::kExif, "FocalPlaneYResolution", "rational"},
    {ns::kExif, "GPSAltitude", "rational"},
    {ns::kExif, "GPSAltitudeRef", "integer"},
    {ns::kExif, "GPSAreaInformation", "text"},
    {ns::kExif, "GPSDOP", "rational"},
    {ns::kExif, "GPSDestBearing", "rational"},
    {ns::kExif, "GPSDestBearingRef", "text"},
    {ns::kExif, "GPSDestDistance", "rational"},
    {ns::kExif, "GPSDestDistanceRef", "text"},
    {ns::kExif, "GPSDestLatitude", "gpscoordinate"},
    {ns::kExif, "GPSDestLongitude", "gpscoordinate"},
    {ns::kExif, "GPSDifferential", "integer"},
    {ns::kExif, "GPSImgDirection", "rational"},
    {ns::kExif, "GPSImgDirectionRef", "text"},
    {ns::kExif, "GPSLatitude", "gpscoordinate"},
    {ns::kExif, "GPSLongitude", "gpscoordinate"},
    {ns::kExif, "GPSMapDatum", "text"},
    {ns::kExif, "GPSMeasureMode", "integer"},
    {ns::kExif, "GPSProcessingMethod", "text"},
    {ns::kExif, "GPSSatellites", "text"},
    {ns::kExif, "GPSSpeed", "rational"},
    {ns::kExif, "GPSSpeedRef", "text"},
    {ns::kExif, "GPSStatus", "text"},
    {ns::kExif, "GPSTimeStamp", "date"},
    {ns::kExif, "GPSTrack", "rational"},
    {ns::kExif, "GPSTrackRef", "text"},
    {ns::kExif, "GPSVersionID", "text"},
    {ns::kExif, "GainControl", "integer"},
    {ns::kExif, "ISOSpeedRatings", "seq integer"},
    {ns::kExif, "ImageUniqueID", "text"},
    {ns::kExif, "LightSource", "integer"},
    {ns::kExif, "MakerNote", "text"},
    {ns::kExif, "MaxApertureValue", "rational"},
    {ns::kExif, "MeteringMode", "integer"},
    {ns::kExif, "OECF", "oecf/sfr"},
    {ns::kExif, "PixelXDimension", "integer"},
    {ns::kExif, "PixelYDimension", "integer"},
    {ns::kExif, "RelatedSoundFile", "text"},
    {ns::kExif, "Saturation", "integer"},
    {ns::kExif, "SceneCaptureType", "integer"},
    {ns::kExif, "SceneType", "integer"},
    {ns::kExif, "SensingMethod", "integer"},
    {ns::kExif, "Sharpness", "integer"},
    {ns::kExif, "ShutterSpeedValue", "rational"},
    {ns::kExif, "SpatialFrequencyResponse", "oecf/sfr"},
    {ns::kExif, "SpectralSensitivity", "text"},
    {ns::kExif, "SubjectArea", "seq integer"},
    {ns::kExif, "SubjectDistance", "rational"},
    {ns::kExif, "SubjectDistanceRange", "integer"},
    {ns::kExif, "SubjectLocation", "seq integer"},
    {ns::kExif, "UserComment", "lang alt"},
    {ns::kExif, "WhiteBalance", "integer"},
    // pdfaid
    {ns::kPdfaId, "amd", "text"},
    {ns::kPdfaId, "conformance", "text"},
    {ns::kPdfaId, "part", "integer"},
}});
// The build fails if the table is miscounted, out of order, or lists a property twice.
static_assert(well_formed(kBaseCatalogue));

// Consulted first when the packet declares PDF/A part 2 or 3.
constexpr auto kPdfa2Catalogue = sorted_lines(std::array<CatalogueLine, 110>{{
    // pdfaid
    {ns::kPdfaId, "corr", "text"},
    // xmp
    {ns::kXmp, "Label", "text"},
    {ns::kXmp, "Rating", "real"},
    // xmpTPg
    {ns::kXmpTPg, "Fonts", "bag font"},
    {ns::kXmpTPg, "Colorants", "seq colorant"},
    {ns::kXmpTPg, "PlateNames", "seq text"},
    // xmpDM
    {ns::kXmpDM, "projectRef", "projectlink"},
    {ns::kXmpDM, "videoFrameRate", "text"},
    {ns::kXmpDM, "videoFrameSize", "dimensions"},
    {ns::kXmpDM, "videoPixelAspectRatio", "rational"},
    {ns::kXmpDM, "videoAlphaUnityIsTransparent", "boolean"},
    {ns::kXmpDM, "videoAlphaPremultipleColor", "colorant"},
    {ns::kXmpDM, "videoCompressor", "text"},
    {ns::kXmpDM, "audioSampleRate", "integer"},
    {ns::kXmpDM, "audioCompressor", "text"},
    {ns::kXmpDM, "speakerPlacement", "text"},
    {ns::kXmpDM, "fileDataRate", "rational"},
    {ns::kXmpDM, "tapeName", "text"},
    {ns::kXmpDM, "altTapeName", "text"},
    {ns::kXmpDM, "startTimecode", "timecode"},
    {ns::kXmpDM, "altTimecode", "timecode"},
    {ns::kXmpDM, "duration", "time"},
    {ns::kXmpDM, "scene", "text"},
    {ns::kXmpDM, "shotName", "text"},
    {ns::kXmpDM, "shotDate", "date"},
    {ns::kXmpDM, "shotLocation", "text"},
    {ns::kXmpDM, "logComment", "text"},
    {ns::kXmpDM, "markers", "seq marker"},
    {ns::kXmpDM, "contributedMedia", "bag media"},
    {ns::kXmpDM, "absPeakAudioFilePath", "uri"},
    {ns::kXmpDM, "relativePeakAudioFilePath", "uri"},
    {ns::kXmpDM, "videoModDate", "date"},
    {ns::kXmpDM, "audioModDate", "date"},
    {ns::kXmpDM, "metadataModDate", "date"},
    {ns::kXmpDM, "artist", "text"},
    {ns::kXmpDM, "album", "text"},
    {ns::kXmpDM, "trackNumber", "integer"},
    {ns::kXmpDM, "genre", "text"},
    {ns::kXmpDM, "copyright", "text"},
    {ns::kXmpDM, "releaseDate", "date"},
    {ns::kXmpDM, "composer", "text"},
    {ns::kXmpDM, "engineer", "text"},
    {ns::kXmpDM, "tempo", "real"},
    {ns::kXmpDM, "instrument", "text"},
    {ns::kXmpDM, "introTime", "time"},
    {ns::kXmpDM, "outCue", "time"},
    {ns::kXmpDM, "relativeTimestamp", "time"},
    {ns::kXmpDM, "loop", "boolean"},
    {ns::kXmpDM, "numberOfBeats", "real"},
    {ns::kXmpDM, "timeScaleParams", "timescalestretch"},
    {ns::kXmpDM, "resampleParams", "resamplestretch"},
    {ns::kXmpDM, "beatSpliceParams", "beatsplicestretch"},
    {ns::kXmpDM, "videoPixelDepth", "text"},
    {ns::kXmpDM, "videoColorSpace", "text"},
    {ns::kXmpDM, "videoAlphaMode", "text"},
    {ns::kXmpDM, "videoFieldOrder", "text"},
    {ns::kXmpDM, "pullDown", "text"},
    {ns::kXmpDM, "audioSampleType", "text"},
    {ns::kXmpDM, "audioChannelType", "text"},
    {ns::kXmpDM, "key", "text"},
    {ns::kXmpDM, "stretchMode", "text"},
    {ns::kXmpDM, "timeSignature", "text"},
    {ns::kXmpDM, "scaleType", "text"},
    // crs
    {ns::kCrs, "AutoBrightness", "boolean"},
    {ns::kCrs, "AutoContrast", "boolean"},
    {ns::kCrs, "AutoExposure", "boolean"},
    {ns::kCrs, "AutoShadows", "boolean"},
    {ns::kCrs, "BlueHue", "integer"},
    {ns::kCrs, "BlueSaturation", "integer"},
    {ns::kCrs, "Brightness", "integer"},
    {ns::kCrs, "CameraProfile", "text"},
    {ns::kCrs, "ChromaticAberrationB", "integer"},
    {ns::kCrs, "ChromaticAberrationR", "integer"},
    {ns::kCrs, "ColorNoiseReduction", "integer"},
    {ns::kCrs, "Contrast", "integer"},
    {ns::kCrs, "CropTop", "real"},
    {ns::kCrs, "CropLeft", "real"},
    {ns::kCrs, "CropBottom", "real"},
    {ns::kCrs, "CropRight", "real"},
    {ns::kCrs, "CropAngle", "real"},
    {ns::kCrs, "CropWidth", "real"},
    {ns::kCrs, "CropHeight", "real"},
    {ns::kCrs, "CropUnits", "integer"},
    {ns::kCrs, "Exposure", "real"},
    {ns::kCrs, "GreenHue", "integer"},
    {ns::kCrs, "GreenSaturation", "integer"},
    {ns::kCrs, "HasCrop", "boolean"},
    {ns::kCrs, "HasSettings", "boolean"},
    {ns::kCrs, "LuminanceSmoothing", "integer"},
    {ns::kCrs, "RawFileName", "text"},
    {ns::kCrs, "RedHue", "integer"},
    {ns::kCrs, "RedSaturation", "integer"},
    {ns::kCrs, "Saturation", "integer"},
    {ns::kCrs, "Shadows", "integer"},
    {ns::kCrs, "ShadowTint", "integer"},
    {ns::kCrs, "Sharpness", "integer"},
    {ns::kCrs, "Temperature", "integer"},
    {ns::kCrs, "Tint", "integer"},
    {ns::kCrs, "ToneCurveName", "text"},
    {ns::kCrs, "Version", "text"},
    {ns::kCrs, "VignetteAmount", "integer"},
    {ns::kCrs, "VignetteMidpoint", "integer"},
    {ns::kCrs, "WhiteBalance", "text"},
    {ns::kCrs, "ToneCurve", "seq text"},
    // aux
    {ns::kAux, "Lens", "text"},
    {ns::kAux, "SerialNumber", "text"},
    // photoshop
    {ns::kPhotoshop, "SupplementalCategories", "bag text"},
    // exif
    {ns::kExif, "ExifVersion", "text"},
    {ns::kExif, "FlashpixVersion", "text"},
    {ns::kExif, "GPSMeasureMode", "text"},
}});
// Keys may repeat base keys. photoshop SupplementalCategories ("bag text" here, "text" in the
// base) and exif GPSMeasureMode ("text" against "integer") take this table's type because
// Catalogue::type looks here first. xmpDM, crs and aux appear only in this table, so for packets
// of other parts their properties are not in a predefined namespace.
static_assert(well_formed(kPdfa2Catalogue));

template <size_t N>
const CatalogueLine* find_line(const std::array<CatalogueLine, N>& lines, std::string_view ns, std::string_view name) {
  // The probe's empty type is ignored by line_less. The lower bound is the first line not less
  // than (ns, name), which is the match when one exists.
  auto it = std::lower_bound(lines.begin(), lines.end(), CatalogueLine{ns, name, {}}, line_less);
  return it != lines.end() && it->ns == ns && it->name == name ? &*it : nullptr;
}

template <size_t N>
bool has_namespace(const std::array<CatalogueLine, N>& lines, std::string_view ns) {
  // An empty name sorts before every real name, so the lower bound is the namespace's first line
  // when the namespace is present.
  auto it = std::lower_bound(lines.begin(), lines.end(), CatalogueLine{ns, {}, {}}, line_less);
  return it != lines.end() && it->ns == ns;
}

// The catalogue as one packet sees it.
struct Catalogue {
  // Chooses whether the PDF/A part 2 and 3 table is consulted as well.
  bool pdfa_2_or_3 = false;

  // A namespace counts as predefined when either table in use has a line in it.
  bool predefined_namespace(std::string_view ns) const {
    return (pdfa_2_or_3 && has_namespace(kPdfa2Catalogue, ns)) || has_namespace(kBaseCatalogue, ns);
  }
  // The part 2 and 3 table is searched first, so its type overrides the base type for the same
  // property.
  std::optional<std::string_view> type(std::string_view ns, std::string_view name) const {
    if (pdfa_2_or_3)
      if (const CatalogueLine* line = find_line(kPdfa2Catalogue, ns, name)) return line->type;
    if (const CatalogueLine* line = find_line(kBaseCatalogue, ns, name)) return line->type;
    return std::nullopt;
  }
};

// ---------------------------------------------------------------------------
// Built-in structured types.

struct FieldLine {
  std::string_view name;
  std::string_view type;
};

struct StructuredType {
  std::string_view key;
  std::string_view ns;
  std::span<const FieldLine> fields;
};

// Field names of each structure are looked up in that structure's own namespace, the ns given in
// kStructuredTypes.
constexpr FieldLine kDimensionsFields[] = {{"w", "real"}, {"h", "real"}, {"unit", "text"}};
constexpr FieldLine kFontFields[] = {{"fontName", "text"},      {"fontFamily", "text"}, {"fontFace", "text"},
                                     {"fontType", "text"},      {"versionString", "text"},
                                     {"composite", "boolean"},  {"fontFileName", "text"},
                                     {"childFontFiles", "seq text"}};
constexpr FieldLine kColorantFields[] = {{"swatchName", "text"}, {"mode", "text"},  {"type", "text"},
                                         {"cyan", "real"},       {"magenta", "real"}, {"yellow", "real"},
                                         {"black", "real"},      {"red", "integer"}, {"green", "integer"},
                                         {"blue", "integer"},    {"L", "real"},      {"A", "integer"},
                                         {"B", "integer"}};
constexpr FieldLine kThumbnailFields[] = {
    {"width", "integer"}, {"format", "text"}, {"image", "text"}, {"height", "integer"}};
constexpr FieldLine kResourceRefFields[] = {{"managerVariant", "text"}, {"manageUI", "uri"},
                                            {"versionID", "text"},      {"instanceID", "uri"},
                                            {"manager", "agentname"},   {"renditionParams", "text"},
                                            {"manageTo", "uri"},        {"documentID", "uri"},
                                            {"renditionClass", "renditionclass"}};
constexpr FieldLine kResourceEventFields[] = {{"softwareAgent", "agentname"}, {"action", "text"},
                                              {"instanceID", "uri"},          {"parameters", "text"},
                                              {"when", "date"}};
constexpr FieldLine kVersionFields[] = {{"comments", "text"},
                                        {"modifyDate", "date"},
                                        {"event", "resourceevent"},
                                        {"version", "text"},
                                        {"modifier", "propername"}};
constexpr FieldLine kJobFields[] = {{"name", "text"}, {"url", "url"}, {"id", "text"}};
constexpr FieldLine kFlashFields[] = {
    {"Function", "boolean"}, {"Return", "text"}, {"RedEyeMode", "boolean"}, {"Fired", "boolean"}, {"Mode", "text"}};
constexpr FieldLine kOecfFields[] = {
    {"Names", "seq text"}, {"Values", "seq rational"}, {"Columns", "integer"}, {"Rows", "integer"}};
constexpr FieldLine kCfaPatternFields[] = {{"Values", "seq integer"}, {"Columns", "integer"}, {"Rows", "integer"}};
constexpr FieldLine kDeviceSettingsFields[] = {{"Columns", "integer"}, {"Settings", "seq text"}, {"Rows", "integer"}};
// "any" lets startTime and duration hold a value of any shape.
constexpr FieldLine kMarkerFields[] = {{"startTime", "any"}, {"duration", "any"}, {"comment", "text"},
                                       {"name", "text"},     {"location", "uri"}, {"target", "text"},
                                       {"type", "text"}};
constexpr FieldLine kMediaFields[] = {{"path", "uri"},     {"track", "text"},      {"startTime", "time"},
                                      {"duration", "time"}, {"managed", "boolean"}, {"webStatement", "uri"}};
constexpr FieldLine kProjectLinkFields[] = {{"path", "uri"}, {"type", "text"}};
constexpr FieldLine kTimeFields[] = {{"value", "integer"}, {"scale", "rational"}};
constexpr FieldLine kTimecodeFields[] = {{"timeValue", "text"}, {"timeFormat", "text"}};
constexpr FieldLine kTimeScaleStretchFields[] = {
    {"frameSize", "real"}, {"frameOverlappingPercentage", "real"}, {"quality", "text"}};
constexpr FieldLine kResampleStretchFields[] = {{"quality", "text"}};
constexpr FieldLine kBeatSpliceStretchFields[] = {
    {"useFileBeatsMarker", "boolean"}, {"riseInDecibel", "real"}, {"riseInTimeDuration", "time"}};

// Sorted by key.
constexpr StructuredType kStructuredTypes[] = {
    {"beatsplicestretch", ns::kXmpDM, kBeatSpliceStretchFields},
    {"cfapattern", ns::kExif, kCfaPatternFields},
    {"colorant", ns::kXmpG, kColorantFields},
    {"devicesettings", ns::kExif, kDeviceSettingsFields},
    {"dimensions", ns::kStDim, kDimensionsFields},
    {"flash", ns::kExif, kFlashFields},
    {"font", ns::kStFnt, kFontFields},
    {"job", ns::kStJob, kJobFields},
    {"marker", ns::kXmpDM, kMarkerFields},
    {"media", ns::kXmpDM, kMediaFields},
    {"oecf/sfr", ns::kExif, kOecfFields},
    {"projectlink", ns::kXmpDM, kProjectLinkFields},
    {"resamplestretch", ns::kXmpDM, kResampleStretchFields},
    {"resourceevent", ns::kStEvt, kResourceEventFields},
    {"resourceref", ns::kStRef, kResourceRefFields},
    {"thumbnail", ns::kXmpGImg, kThumbnailFields},
    {"time", ns::kXmpDM, kTimeFields},
    {"timecode", ns::kXmpDM, kTimecodeFields},
    {"timescalestretch", ns::kXmpDM, kTimeScaleStretchFields},
    {"version", ns::kStVer, kVersionFields},
};
// The sort order lets structured_type binary search; a misplaced entry fails the build.
static_assert(std::is_sorted(std::begin(kStructuredTypes), std::end(kStructuredTypes),
                             [](const StructuredType& a, const StructuredType& b) { return a.key < b.key; }));

// Takes a normalized key and returns the built-in structure, or null when the key names none.
const StructuredType* structured_type(std::string_view key) {
  auto it = std::lower_bound(std::begin(kStructuredTypes), std::end(kStructuredTypes), key,
                             [](const StructuredType& t, std::string_view k) { return t.key < k; });
  return it != std::end(kStructuredTypes) && it->key == key ? &*it : nullptr;
}

// The types an extension schema may use without declaring them, sorted.
constexpr std::string_view kBaseXmpTypes[] = {
    "agentname",     "any",      "boolean",    "cfapattern", "colorant",       "date",          "devicesettings",
    "dimensions",    "flash",    "gpscoordinate", "integer", "job",            "lang alt",      "locale",
    "mimetype",      "oecf/sfr", "propername", "rational",   "real",           "renditionclass", "resourceevent",
    "resourceref",   "text",     "thumbnail",  "uri",        "url",            "version",       "xpath",
};
static_assert(std::size(kBaseXmpTypes) == 28);
static_assert(std::is_sorted(std::begin(kBaseXmpTypes), std::end(kBaseXmpTypes)));

// The key must already be normalized by xmp_type_key; "lang alt" is a single key with its space.
bool is_base_xmp_type(std::string_view key) {
  return std::binary_search(std::begin(kBaseXmpTypes), std::end(kBaseXmpTypes), key);
}

// ---------------------------------------------------------------------------
// Type keys.

bool is_type_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// Type space is any byte up to 0x20, control characters included. Because of the unsigned cast,
// bytes from 0x80 up count as text.
size_t skip_type_space(std::string_view s, size_t i) {
  while (i < s.size() && is_type_space(s[i])) ++i;
  return i;
}

bool word_at(std::string_view s, size_t i, std::string_view word) {
  // Only the start of the word is checked, which must begin the text or follow type space, so
  // "openly" passes for "open".
  return s.substr(i, word.size()) == word && (i == 0 || is_type_space(s[i - 1]));
}

// Where a choice qualifier starting at `i` ("open choice of ", "closed
// choice of ", "choice of ", or one of them without "of" ending the text)
// ends, or nothing when none starts there.
std::optional<size_t> choice_qualifier_end(std::string_view s, size_t i) {
  // Traced for "open choice of text" at 0: "open" matches, and the space after it moves j to 5.
  // "choice" matches there, then "of" and its following space are skipped, returning 15, where
  // "text" starts. For "openchoice", no space follows "open", so j stays 0 and "choice" does not
  // match.
  size_t j = i;
  for (std::string_view word : {std::string_view("open"), std::string_view("closed")}) {
    if (!word_at(s, i, word)) continue;
    size_t after = i + word.size();
    size_t k = skip_type_space(s, after);
    if (k > after) j = k;
    break;
  }
  if (!word_at(s, j, "choice")) return std::nullopt;
  size_t after_choice = j + 6;
  size_t k = skip_type_space(s, after_choice);
  // "closed choice" ending the text is a whole qualifier. "choice of" with nothing after it is
  // not, and stays in the key.
  if (k == s.size()) return k;
  if (k > after_choice && s.substr(k, 2) == "of" && k + 2 < s.size() && is_type_space(s[k + 2]))
    return skip_type_space(s, k + 2);
  return std::nullopt;
}

std::optional<ArrayKind> array_prefix(std::string_view key) {
  // Each prefix includes its trailing space, so a bare "bag" is not an array kind here;
  // xmp_type_key first turns it into "bag text".
  if (key.starts_with("bag ")) return ArrayKind::Bag;
  if (key.starts_with("seq ")) return ArrayKind::Seq;
  if (key.starts_with("alt ")) return ArrayKind::Alt;
  return std::nullopt;
}

std::string_view trim_type_left(std::string_view s) { return s.substr(std::min(skip_type_space(s, 0), s.size())); }

}  // namespace

// Normalizes a type text into the lower-case key the tables use. "Bag Closed Choice of Text" gives
// "bag text", and an empty or all-space text gives "text".
std::string xmp_type_key(std::string_view value_type) {
  std::string lower(value_type);
  // Only ASCII letters are folded.
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Every qualifier goes, so that the key of what follows an array kind is
  // that rest itself (after leading space): the nested levels of a type
  // need no second normalization.
  std::string key;
  key.reserve(lower.size());
  for (size_t i = 0; i < lower.size();) {
    // A qualifier can only start at an 'o' or 'c', so other characters skip the lookup.
    if (lower[i] == 'o' || lower[i] == 'c') {
      if (auto end = choice_qualifier_end(lower, i)) {
        i = *end;
        continue;
      }
    }
    key.push_back(lower[i++]);
  }
  size_t begin = skip_type_space(key, 0);
  size_t end = key.size();
  while (end > begin && is_type_space(key[end - 1])) --end;
  key = key.substr(begin, end - begin);
  if (key.empty()) return "text";
  // A bare array kind gets text as its item type, so "Seq" becomes "seq text"; "lang alt" keeps
  // its own meaning.
  if ((key.ends_with("bag") || key.ends_with("seq") || key.ends_with("alt")) && !key.ends_with("lang alt"))
    key += " text";
  return key;
}

namespace {

// ---------------------------------------------------------------------------
// Simple values.

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

size_t count_digits(std::string_view s, size_t i) {
  size_t start = i;
  while (i < s.size() && is_ascii_digit(s[i])) ++i;
  return i - start;
}

// Takes an optional sign and at least one digit, nothing else: "+12" passes, while "-" and "1e3"
// fail.
bool integer_text(std::string_view v) {
  size_t i = !v.empty() && (v[0] == '+' || v[0] == '-') ? 1 : 0;
  return i < v.size() && count_digits(v, i) == v.size() - i;
}

// Takes an optional sign, digits, and at most one point that must be followed by digits: "3", ".5"
// and "-2.25" pass, while "5." and "." fail.
bool real_text(std::string_view v) {
  size_t i = !v.empty() && (v[0] == '+' || v[0] == '-') ? 1 : 0;
  size_t whole = count_digits(v, i);
  i += whole;
  if (i == v.size()) return whole > 0;
  if (v[i] != '.') return false;
  size_t fraction = count_digits(v, i + 1);
  return fraction > 0 && i + 1 + fraction == v.size();
}

// Letters, digits and + - . _ are the only characters allowed, so a second slash fails the
// subtype.
bool mime_type_part(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_ascii_digit(c) || c == '+' || c == '-' ||
          c == '.' || c == '_'))
      return false;
  return true;
}

// Splits at the first slash: "application/pdf" passes, while "text" and "a/" fail.
bool mime_type_text(std::string_view v) {
  size_t slash = v.find('/');
  return slash != std::string_view::npos && mime_type_part(v.substr(0, slash)) && mime_type_part(v.substr(slash + 1));
}

// "DDD,MM,SSk" or "DDD,MM.mmk": one to three digits of degrees, one or two
// of minutes, then one or two of seconds or a fraction of minutes, and a
// direction.
bool gps_coordinate_text(std::string_view v) {
  size_t i = 0;
  size_t n = count_digits(v, i);
  if (n < 1 || n > 3) return false;
  i += n;
  if (i >= v.size() || v[i] != ',') return false;
  n = count_digits(v, ++i);
  if (n < 1 || n > 2) return false;
  i += n;
  if (i >= v.size()) return false;
  if (v[i] == ',') {
    n = count_digits(v, ++i);
    if (n < 1 || n > 2) return false;
  } else if (v[i] == '.') {
    n = count_digits(v, ++i);
    if (n < 1) return false;
  } else {
    return false;
  }
  i += n;
  // "48,51,29N" and "48,51.5N" pass; "48,51N" and a lower-case direction fail.
  return i + 1 == v.size() && (v[i] == 'N' || v[i] == 'S' || v[i] == 'E' || v[i] == 'W');
}

// Longer text is rejected without compiling.
constexpr size_t kMaxXPathLength = 64 * 1024;
constexpr size_t kMaxXPathNesting = 256;

// Nesting the XPath compiler would recurse into: ( and [ outside string
// literals, and runs of minus signs (each unary minus is one level).
bool xpath_nesting_within_bounds(std::string_view text) {
  // quote holds the opening quote while inside a literal. minus_run counts minus signs separated
  // only by type space, since spaces do not reset it: "- - -x" is a run of three.
  size_t depth = 0, minus_run = 0;
  char quote = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
      continue;
    }
    if (c == '-') {
      if (++minus_run > kMaxXPathNesting) return false;
      continue;
    }
    if (!is_type_space(c)) minus_run = 0;
    if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[') {
      if (++depth > kMaxXPathNesting) return false;
    } else if ((c == ')' || c == ']') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

// A value counts as an XPath when it passes the size and nesting pre-checks and pugixml can
// compile it as an XPath expression.
bool xpath_compiles(std::string_view text) {
  // An embedded NUL would end the C string handed to pugixml early, so such text is rejected
  // outright.
  if (text.size() > kMaxXPathLength || text.find('\0') != std::string_view::npos) return false;
  if (!xpath_nesting_within_bounds(text)) return false;
  const std::string expression(text);
#ifndef PUGIXML_NO_EXCEPTIONS
  try {
    pugi::xpath_query query(expression.c_str());
    // With exceptions enabled, pugixml throws on a compile error. Allocation failure is also
    // treated as not compiling.
    return static_cast<bool>(query);
  } catch (const pugi::xpath_exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
#else
  pugi::xpath_query query(expression.c_str());
  return static_cast<bool>(query);
#endif
}

// ---------------------------------------------------------------------------
// Structures.

std::optional<std::vector<XmpProperty>> structured_xmp_fields(const XmpProperty& property) {
  // Returns the fields of a structure written as an element, or nothing when the property is not
  // one. An attribute-form property is never a structure.
  if (property.is_attribute()) return std::nullopt;
  const XmlTree& tree = property.tree();
  const uint32_t node = property.node();
  // A qualified value is judged through its value member.
  if (auto member = property.qualified_value()) return structured_xmp_fields(XmpProperty::element(tree, *member));
  const XmlAttribute* parse_type = tree.attribute(node, xmp_ns::kRdf, "parseType");
  // With rdf:parseType="Resource", the element's own children are the fields.
  if (parse_type && parse_type->value == "Resource") return child_properties(tree, node);
  // Otherwise only the first element child decides: an rdf:Description gives its children, and any
  // other element gives no structure. Non-element nodes are skipped.
  for (uint32_t c = tree.first_child(node); c != XmlTree::kNone; c = tree.next_sibling(c)) {
    if (tree.node(c).kind != XmlNodeKind::Element) continue;
    if (tree.is_element(c, xmp_ns::kRdf, "Description")) return child_properties(tree, c);
    break;
  }
  return std::nullopt;
}

namespace {

// ---------------------------------------------------------------------------
// Matching values against types.

// A type as nested arrays around a base key: "bag seq integer" is Bag, Seq
// around "integer".
struct TypeShape {
  std::vector<ArrayKind> arrays;
  std::string base;
};

// "Bag Seq Integer" becomes arrays {Bag, Seq} around "integer". "lang alt" does not start with an
// array prefix, so it stays whole as the base.
TypeShape type_shape(std::string_view value_type) {
  TypeShape shape;
  const std::string key = xmp_type_key(value_type);
  std::string_view rest = key;
  while (auto kind = array_prefix(rest)) {
    shape.arrays.push_back(*kind);
    // Each prefix is four characters including its space, and leading space of the rest is
    // dropped.
    rest = trim_type_left(rest.substr(4));
  }
  shape.base = rest.empty() ? std::string("text") : std::string(rest);
  return shape;
}

// Matches properties against value types. Each type text is normalized
// once, however many properties or nested levels use it; type texts are
// told apart by where they are stored (the catalogue, the built-in
// structures, the extension definitions), which outlive the matcher.
class ValueTypeMatcher {
 public:
  bool matches(const XmpProperty& property, std::string_view value_type, const ExtensionTypes* extension_types) {
    return matches_shape(property, shape(value_type), 0, extension_types);
  }

 private:
  const TypeShape& shape(std::string_view value_type) {
    // The key is the text's address and length, not its contents. The same text stored in two
    // places is normalized twice, and a stored text must not change while the matcher lives.
    const auto key = std::make_pair(value_type.data(), value_type.size());
    auto it = shapes_.find(key);
    // std::map nodes never move, so the returned reference stays valid while nested matching adds
    // more shapes.
    if (it == shapes_.end()) it = shapes_.emplace(key, type_shape(value_type)).first;
    return it->second;
  }

  bool matches_shape(const XmpProperty& property, const TypeShape& shape, size_t level,
                     const ExtensionTypes* extension_types) {
    // Each array level requires that exact array kind and needs every item to match the next
    // level, so an empty array matches whatever the item type.
    if (level == shape.arrays.size()) return matches_base(property, shape.base, extension_types);
    if (property.array_kind() != shape.arrays[level]) return false;
    for (uint32_t item : property.array_items())
      if (!matches_shape(XmpProperty::element(property.tree(), item), shape, level + 1, extension_types))
        return false;
    return true;
  }

  bool matches_base(const XmpProperty& property, std::string_view key, const ExtensionTypes* extension_types) {
    if (key == "any") return true;
    // Requires an Alt array. An empty one passes; otherwise at least one item must carry xml:lang.
    if (key == "lang alt") {
      if (property.array_kind() != ArrayKind::Alt) return false;
      std::vector<uint32_t> items = property.array_items();
      if (items.empty()) return true;
      return std::any_of(items.begin(), items.end(), [&](uint32_t item) {
        return property.tree().attribute(item, xmp_ns::kXml, "lang") != nullptr;
      });
    }
    // The namespace's extension types are tried before the built-in structures, so a declared type
    // whose key is, say, "dimensions" uses the declaration.
    if (extension_types) {
      if (auto it = extension_types->find(key); it != extension_types->end()) {
        const ExtensionTypeDefinition& type = it->second;
        if (type.kind == ExtensionTypeDefinition::Kind::Simple) return property.is_simple();
        auto fields = structured_xmp_fields(property);
        if (!fields) return false;
        // Every field present must be declared and must be in the type's namespace. Declared
        // fields may be missing, so an empty structure matches.
        for (const XmpProperty& field : *fields) {
          if (field.namespace_uri() != type.namespace_uri) return false;
          auto declared = type.fields.find(field.name());
          if (declared == type.fields.end()) return false;
          if (!matches(field, declared->second, extension_types)) return false;
        }
        return true;
      }
    }
    if (const StructuredType* type = structured_type(key)) {
      auto fields = structured_xmp_fields(property);
      if (!fields) return false;
      for (const XmpProperty& field : *fields) {
        // Same rule as for extension types, with the built-in field table. Field types go back
        // through matches, so nested structures recurse.
        if (field.namespace_uri() != type->ns) return false;
        auto declared = std::find_if(type->fields.begin(), type->fields.end(),
                                     [&](const FieldLine& f) { return f.name == field.name(); });
        if (declared == type->fields.end()) return false;
        if (!matches(field, declared->type, extension_types)) return false;
      }
      return true;
    }
    if (!property.is_simple()) return false;
    // A simple property with no value is checked as the empty string: the text-like keys accept
    // it, while integer, real and boolean reject it.
    const std::string value = property.value().value_or(std::string());
    if (key == "text" || key == "uri" || key == "url" || key == "locale" || key == "agentname" ||
        key == "propername" || key == "renditionclass" || key == "rational")
      return true;
    if (key == "integer") return integer_text(value);
    if (key == "real") return real_text(value);
    // Case-sensitive, so "true" fails.
    if (key == "boolean") return value == "True" || value == "False";
    if (key == "date") return ParsedDate::from_xmp(value).has_value();
    if (key == "mimetype") return mime_type_text(value);
    if (key == "gpscoordinate") return gps_coordinate_text(value);
    if (key == "xpath") return xpath_compiles(value);
    // Any other key, including a type that is neither built in nor declared, does not match.
    return false;
  }

  std::map<std::pair<const char*, size_t>, TypeShape> shapes_;
};

// Renders a property as the namespace URI in braces followed by the local name, the form the
// summary sets hold.
std::string entry(const XmpProperty& property) {
  std::string out;
  out.reserve(property.namespace_uri().size() + property.name().size() + 2);
  out += '{';
  out += property.namespace_uri();
  out += '}';
  out += property.name();
  return out;
}

// Appends the type text in parentheses, as written in the catalogue or the declaration.
std::string typed_entry(const XmpProperty& property, std::string_view type) {
  return entry(property) + " (" + std::string(type) + ")";
}

// ---------------------------------------------------------------------------
// Properties against the catalogue and the extension definitions.

class PropertyChecker {
 public:
  PropertyChecker(bool pdfa_2_or_3, const ExtensionSchemaDefinitions& definitions)
      : catalogue_{pdfa_2_or_3}, definitions_(definitions) {}

  // Each property lands in at most one of the four summary sets.
  void check(const XmpProperty& property, XmpSchemaSummary& out) {
    const std::string_view ns = property.namespace_uri();
    // Properties without a namespace are skipped.
    if (ns.empty()) return;
    const std::string_view name = property.name();
    const bool predefined = catalogue_.predefined_namespace(ns);
    if (predefined) {
      // A catalogued property is judged only against the catalogue, and any declaration of it in
      // the packet is ignored.
      if (auto type = catalogue_.type(ns, name)) {
        if (!matcher_.matches(property, *type, nullptr))
          out.invalid_predefined_xmp_value_types.insert(typed_entry(property, *type));
        return;
      }
    }
    // A property the catalogue lacks, in a predefined namespace or any
    // other, is defined by the packet's own declaration. An undefined one
    // has no type to check its value against.
    auto declared = definitions_.properties.find(std::pair<std::string_view, std::string_view>(ns, name));
    if (declared == definitions_.properties.end()) {
      if (predefined)
        out.invalid_predefined_xmp_properties.insert(entry(property));
      else
        out.undefined_extension_xmp_properties.insert(entry(property));
      return;
    }
    auto types = definitions_.types.find(ns);
    // When no types are declared for the namespace, the matcher sees only built-in types.
    const ExtensionTypes* extension_types = types == definitions_.types.end() ? nullptr : &types->second;
    if (!matcher_.matches(property, declared->second, extension_types))
      out.invalid_extension_xmp_value_types.insert(typed_entry(property, declared->second));
  }

 private:
  Catalogue catalogue_;
  const ExtensionSchemaDefinitions& definitions_;
  ValueTypeMatcher matcher_;
};

// One checker serves the whole list, so shapes normalized for one property are reused by the rest.
XmpSchemaSummary check_properties(const std::vector<XmpProperty>& properties,
                                  const ExtensionSchemaDefinitions& definitions, bool pdfa_2_or_3) {
  XmpSchemaSummary out;
  PropertyChecker checker(pdfa_2_or_3, definitions);
  for (const XmpProperty& property : properties) checker.check(property, out);
  return out;
}

// ---------------------------------------------------------------------------
// The extension-schema container.

// The fields of one description of the container (a schema, property,
// value type or field description): empty when the item is not written as
// a structure.
struct Description {
  std::vector<XmpProperty> fields;

  // A description not written as a structure has no fields, so every required-field test on it
  // fails.
  Description(const XmlTree& tree, uint32_t item)
      : fields(structured_xmp_fields(XmpProperty::element(tree, item)).value_or(std::vector<XmpProperty>{})) {}

  // The first field of that name; later ones are not judged.
  const XmpProperty* field(std::string_view ns, std::string_view name) const {
    for (const XmpProperty& f : fields)
      if (f.namespace_uri() == ns && f.name() == name) return &f;
    return nullptr;
  }
  std::optional<std::string> simple_value(std::string_view ns, std::string_view name) const {
    const XmpProperty* f = field(ns, name);
    return f && f->is_simple() ? f->value() : std::nullopt;
  }
  // A field outside the description's namespace, or in it with another name.
  bool has_undefined_field(std::string_view ns, std::span<const std::string_view> allowed) const {
    // A field in another namespace, or a name missing from allowed, such as pdfaSchema:foo in a
    // schema description, counts as undefined.
    for (const XmpProperty& f : fields)
      if (f.namespace_uri() != ns || std::find(allowed.begin(), allowed.end(), f.name()) == allowed.end())
        return true;
    return false;
  }
  bool has_simple_fields(std::string_view ns, std::span<const std::string_view> names) const {
    for (std::string_view name : names) {
      const XmpProperty* f = field(ns, name);
      // Being present is not enough: a structured or array field fails.
      if (!f || !f->is_simple()) return false;
    }
    return true;
  }
};

bool has_prefix(const XmpProperty& property, std::string_view prefix) { return property.prefix() == prefix; }

// Present, simple and written with the prefix.
bool simple_field_ok(const Description& d, std::string_view ns, std::string_view name, std::string_view prefix) {
  const XmpProperty* f = d.field(ns, name);
  return f && f->is_simple() && has_prefix(*f, prefix);
}

// The field names each kind of description may use. kTypeRequiredFields leaves out "field", so a
// value type may declare no fields.
constexpr std::string_view kSchemaFields[] = {"schema", "namespaceURI", "prefix", "property", "valueType"};
constexpr std::string_view kPropertyFields[] = {"name", "valueType", "category", "description"};
constexpr std::string_view kTypeFields[] = {"type", "namespaceURI", "prefix", "description", "field"};
constexpr std::string_view kTypeRequiredFields[] = {"type", "namespaceURI", "prefix", "description"};
constexpr std::string_view kFieldFields[] = {"name", "valueType", "description"};

// Walks every pdfaExtension:schemas property once, recording failed tests
// and the declared properties and types (either may be left out).
class ExtensionContainerReader {
 public:
  // tests and definitions may each be null, and the steps that would write to a null one then do
  // nothing.
  ExtensionContainerReader(const XmlTree& tree, std::set<uint8_t>* tests, ExtensionSchemaDefinitions* definitions)
      : tree_(tree), tests_(tests), definitions_(definitions) {}

  void read(uint32_t rdf) {
    // Only top-level properties are searched, and every pdfaExtension:schemas property is read.
    // Its items are read even when test 2 fails.
    for (const XmpProperty& container : top_level_properties(tree_, rdf)) {
      if (container.namespace_uri() != xmp_ns::kPdfaExtension || container.name() != "schemas") continue;
      if (container.array_kind() != ArrayKind::Bag || !has_prefix(container, "pdfaExtension")) fail(2);
      for (uint32_t item : container.array_items()) schema(Description(tree_, item));
    }
  }

 private:
  void fail(uint8_t test) {
    if (tests_) tests_->insert(test);
  }

  void schema(const Description& d) {
    if (d.has_undefined_field(xmp_ns::kPdfaSchema, kSchemaFields)) fail(1);
    if (!simple_field_ok(d, xmp_ns::kPdfaSchema, "schema", "pdfaSchema")) fail(3);
    if (!simple_field_ok(d, xmp_ns::kPdfaSchema, "namespaceURI", "pdfaSchema")) fail(4);
    if (!simple_field_ok(d, xmp_ns::kPdfaSchema, "prefix", "pdfaSchema")) fail(5);
    // The schema namespace comes only from a simple namespaceURI field. Without one, the tests
    // still run but nothing is recorded in definitions.
    const std::optional<std::string> schema_ns = d.simple_value(xmp_ns::kPdfaSchema, "namespaceURI");
    const XmpProperty* properties = d.field(xmp_ns::kPdfaSchema, "property");
    const XmpProperty* types = d.field(xmp_ns::kPdfaSchema, "valueType");

    std::vector<Description> type_items;
    std::set<std::string, std::less<>> declared_keys;
    // Value types are gathered before properties are checked, so a property may use a type
    // declared anywhere in the same schema. Types declared by another schema are not known here.
    if (types) {
      for (uint32_t item : types->array_items()) {
        type_items.emplace_back(tree_, item);
        if (auto type = type_items.back().simple_value(xmp_ns::kPdfaType, "type"))
          declared_keys.insert(xmp_type_key(*type));
      }
    }
    // A type is known when its key is a base type or declared in this schema, or when one array
    // prefix wraps such a key. "seq mytype" is known when "mytype" is declared, but "bag seq
    // integer" is not, since only one level is peeled.
    auto known = [&](const std::string& type_text) {
      const std::string key = xmp_type_key(type_text);
      auto is_known = [&](std::string_view k) { return is_base_xmp_type(k) || declared_keys.count(k) > 0; };
      if (is_known(key)) return true;
      return array_prefix(key).has_value() && is_known(trim_type_left(std::string_view(key).substr(4)));
    };

    if (properties) {
      bool invalid_item = false;
      for (uint32_t item : properties->array_items()) {
        Description p(tree_, item);
        // One bad item fails test 6 once for the whole list; so does a list that is not a Seq or
        // is not written with the pdfaSchema prefix.
        if (p.has_undefined_field(xmp_ns::kPdfaProperty, kPropertyFields) ||
            !p.has_simple_fields(xmp_ns::kPdfaProperty, kPropertyFields))
          invalid_item = true;
        property(p, known, schema_ns);
      }
      if (invalid_item || properties->array_kind() != ArrayKind::Seq || !has_prefix(*properties, "pdfaSchema"))
        fail(6);
    }
    if (types) {
      bool invalid_item = false;
      for (const Description& t : type_items) {
        if (t.has_undefined_field(xmp_ns::kPdfaType, kTypeFields) ||
            !t.has_simple_fields(xmp_ns::kPdfaType, kTypeRequiredFields))
          invalid_item = true;
        value_type(t, known, schema_ns);
      }
      // Same rule as for properties, with test 7.
      if (invalid_item || types->array_kind() != ArrayKind::Seq || !has_prefix(*types, "pdfaSchema")) fail(7);
    }
  }

  template <class Known>
  void property(const Description& d, const Known& known, const std::optional<std::string>& schema_ns) {
    const std::string_view n = xmp_ns::kPdfaProperty;
    if (d.has_undefined_field(n, kPropertyFields)) fail(1);
    if (!simple_field_ok(d, n, "name", "pdfaProperty")) fail(8);
    // Test 9 covers both a malformed valueType field and a type that is not known.
    if (!simple_field_ok(d, n, "valueType", "pdfaProperty") ||
        !known(d.simple_value(n, "valueType").value_or(std::string())))
      fail(9);
    if (!simple_field_ok(d, n, "category", "pdfaProperty")) {
      fail(10);
    } else if (auto category = d.simple_value(n, "category"); category != "internal" && category != "external") {
      fail(10);
    }
    if (!simple_field_ok(d, n, "description", "pdfaProperty")) fail(11);
    if (definitions_ && schema_ns) {
      auto name = d.simple_value(n, "name");
      auto type = d.simple_value(n, "valueType");
      // Keyed by the schema's namespace and the property name, so a later declaration of the same
      // pair replaces the earlier one.
      if (name && type) definitions_->properties.insert_or_assign(std::make_pair(*schema_ns, *name), *type);
    }
  }

  template <class Known>
  void value_type(const Description& d, const Known& known, const std::optional<std::string>& schema_ns) {
    const std::string_view n = xmp_ns::kPdfaType;
    if (d.has_undefined_field(n, kTypeFields)) fail(1);
    if (!simple_field_ok(d, n, "type", "pdfaType")) fail(12);
    if (!simple_field_ok(d, n, "namespaceURI", "pdfaType")) fail(13);
    if (!simple_field_ok(d, n, "prefix", "pdfaType")) fail(14);
    if (!simple_field_ok(d, n, "description", "pdfaType")) fail(15);
    const XmpProperty* fields = d.field(n, "field");
    ExtensionTypeDefinition definition;
    if (fields) {
      bool invalid_item = false;
      for (uint32_t item : fields->array_items()) {
        Description f(tree_, item);
        if (f.has_undefined_field(xmp_ns::kPdfaField, kFieldFields) ||
            !f.has_simple_fields(xmp_ns::kPdfaField, kFieldFields))
          invalid_item = true;
        field(f, known);
        auto name = f.simple_value(xmp_ns::kPdfaField, "name");
        auto type = f.simple_value(xmp_ns::kPdfaField, "valueType");
        // A later field of the same name replaces the earlier one.
        if (name && type) definition.fields.insert_or_assign(*name, *type);
      }
      if (invalid_item || fields->array_kind() != ArrayKind::Seq || !has_prefix(*fields, "pdfaType")) fail(16);
    }
    if (definitions_ && schema_ns) {
      auto type = d.simple_value(n, "type");
      if (!type) return;
      // A type counts as structured only when its field property is an array of some kind.
      // Otherwise the definition is reset to a default one, and the collected fields are dropped.
      if (fields && fields->array_kind()) {
        definition.kind = ExtensionTypeDefinition::Kind::Structured;
        // The fields of a structured type must be in this namespaceURI, which may differ from the
        // schema's own.
        definition.namespace_uri = d.simple_value(n, "namespaceURI").value_or(std::string());
      } else {
        definition = ExtensionTypeDefinition{};
      }
      // Types are grouped under the schema's namespace and keyed by the normalized type text, the
      // form matches_base looks up.
      definitions_->types[*schema_ns].insert_or_assign(xmp_type_key(*type), std::move(definition));
    }
  }

  template <class Known>
  void field(const Description& d, const Known& known) {
    const std::string_view n = xmp_ns::kPdfaField;
    if (d.has_undefined_field(n, kFieldFields)) fail(1);
    // Tests 17 to 19 mirror tests 8, 9 and 11 for a field description.
    if (!simple_field_ok(d, n, "name", "pdfaField")) fail(17);
    if (!simple_field_ok(d, n, "valueType", "pdfaField") ||
        !known(d.simple_value(n, "valueType").value_or(std::string())))
      fail(18);
    if (!simple_field_ok(d, n, "description", "pdfaField")) fail(19);
  }

  const XmlTree& tree_;
  std::set<uint8_t>* tests_;
  ExtensionSchemaDefinitions* definitions_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Public checks.

bool value_type_matches(const XmpProperty& property, std::string_view value_type,
                        const ExtensionTypes* extension_types) {
  // Each call uses a fresh matcher, so no shapes are shared between calls.
  return ValueTypeMatcher().matches(property, value_type, extension_types);
}

std::set<std::string> inspect_predefined_xmp_properties(const std::vector<XmpProperty>& properties,
                                                        bool pdfa_2_or_3) {
  // With no extension definitions, every property outside the catalogue is reported as undefined;
  // only the predefined-property set is returned.
  return check_properties(properties, ExtensionSchemaDefinitions{}, pdfa_2_or_3).invalid_predefined_xmp_properties;
}

std::set<std::string> inspect_predefined_xmp_value_types(const std::vector<XmpProperty>& properties,
                                                         bool pdfa_2_or_3) {
  return check_properties(properties, ExtensionSchemaDefinitions{}, pdfa_2_or_3).invalid_predefined_xmp_value_types;
}

// Collects only the failed test numbers; no definitions are gathered.
std::set<uint8_t> inspect_extension_schemas(const XmlTree& tree, uint32_t rdf) {
  std::set<uint8_t> tests;
  ExtensionContainerReader(tree, &tests, nullptr).read(rdf);
  return tests;
}

// Collects only the definitions; failed tests are not recorded.
ExtensionSchemaDefinitions extension_schema_property_definitions(const XmlTree& tree, uint32_t rdf) {
  ExtensionSchemaDefinitions definitions;
  ExtensionContainerReader(tree, nullptr, &definitions).read(rdf);
  return definitions;
}

std::set<std::string> inspect_undefined_extension_xmp_properties(const std::vector<XmpProperty>& properties,
                                                                 const ExtensionSchemaDefinitions& definitions,
                                                                 bool pdfa_2_or_3) {
  return check_properties(properties, definitions, pdfa_2_or_3).undefined_extension_xmp_properties;
}

std::set<std::string> inspect_extension_xmp_value_types(const std::vector<XmpProperty>& properties,
                                                        const ExtensionSchemaDefinitions& definitions,
                                                        bool pdfa_2_or_3) {
  return check_properties(properties, definitions, pdfa_2_or_3).invalid_extension_xmp_value_types;
}

// A packet without a parsed tree gives an empty summary.
XmpSchemaSummary inspect_xmp_schemas(const XmpMetadata& xmp) {
  if (!xmp.tree) return {};
  const XmlTree& tree = *xmp.tree;
  std::set<uint8_t> tests;
  ExtensionSchemaDefinitions definitions;
  // The container must be read before the properties are checked, because the checker looks up the
  // definitions it collects.
  ExtensionContainerReader(tree, &tests, &definitions).read(xmp.rdf);
  XmpSchemaSummary summary = check_properties(xmp_properties(tree, xmp.rdf), definitions, xmp.pdfa_part_2_or_3);
  summary.extension_schema_failed_tests = std::move(tests);
  return summary;
}

XmpSchemaSummary inspect_xmp_schemas(const PdfDocument& document, ValidationProfile profile) {
  // Only PDF/A profiles other than part 4 are checked, and only when the packet exists and the
  // content is not flagged unavailable through encryption; otherwise the summary is empty.
  if (!is_pdfa(profile) || is_pdfa_4(profile) || !document.xmp || document.encrypted_content_unavailable) return {};
  return inspect_xmp_schemas(*document.xmp);
}

}  // namespace lorvex
