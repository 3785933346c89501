// The maker's web address, checked, and the Help window's closing line that names it.
#include "app/help_text.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "app/document_opener.hpp"

namespace app {

namespace {

// Bullets of the first help section in display order; the arrays are constexpr with static
// storage, so the string_views and the spans over them stay valid for the whole run.
constexpr std::string_view kMouseAndKeys[] = {
    "Pick a tool in the toolbar — W/L (window/level: brightness/contrast), Pan or Zoom — then drag with the "
    "left mouse button on the image.",
    "The right or middle mouse button always pans, whatever tool is selected. Double-click an image to fit it "
    "to the viewport.",
    "Mouse wheel: next / previous image. Ctrl + wheel: zoom. Arrow keys ↑/↓, Page Up/Down, Home/End also move "
    "through the series.",
    "Keys: F fit · 1 = 1:1 (one image pixel per screen pixel) · R reset · I invert · O show/hide overlays · "
    "Tab show/hide the patient list · F1 this help · F11 full screen.",
    "Double-click a series in the patient list to show it: its images are spread over the best grid for their "
    "number (1 image → 1×1, 2 → 1×2, 4 → 2×2, many → 4×4). Double-click a study to show all its series, one "
    "per viewport.",
    "Drag a series from the list into a viewport to put it there. A grid never mixes studies: choosing "
    "something from another study replaces the whole grid.",
    "Layout button: choose any grid up to 4×4. Window/level, zoom, pan and invert apply to every viewport "
    "showing the same series; scrolling moves the tiled images together.",
    "Series holding a PDF, video, Structured Report or ECG show a button: the document is extracted or "
    "converted and opened with the program your computer uses for it.",
};

// Bullets of the second help section; each string is one bullet paragraph.
constexpr std::string_view kNewInVersion2[] = {
    "Hanging protocols (button Auto, key H): the layout is chosen from the DICOM metadata. CT: the largest "
    "axial series as 16 consecutive slices (4×4), scrollable; MR: series ordered T1, T2, FLAIR, DWI, ADC per "
    "plane; mammography: RCC LCC / RMLO LMLO back to back (mirrored when needed); CR/DX: PA next to lateral; "
    "ultrasound: images and cine loops grouped. The manual grid (1×1 to 4×4) stays available.",
    "Measure (menu in the toolbar): distance in mm, angle, rectangular and elliptical ROI with area, mean and "
    "standard deviation (HU for CT). Distances use the DICOM pixel spacing; a ‘~’ marks sizes at detector "
    "level (projection radiography). Del removes the measurements of the image, Esc cancels one in progress. "
    "Measurements exist only in memory.",
    "MPR (button, CT / MR volumes with regular slice spacing): axial, coronal and sagittal views with linked "
    "crosshairs and a 3D view. Click or drag: move the crosshair · wheel: scroll · right-drag: window/level · "
    "middle-drag: pan · Ctrl+wheel: zoom · Esc: leave.",
    "3D (button, same volumes as MPR): one large volume rendering. Drag: rotate · right-drag or Shift+drag: "
    "pan · wheel: zoom. The overlay toolbar has presets (Bone, Soft tissue, Skin, Vascular, Airways, MIP, "
    "MinIP), opacity, threshold, brightness, contrast, background and tint colour, Fit to volume and Reset "
    "view. The letters R L A P S I show the patient orientation. Switching between MPR and 3D reuses the "
    "volume.",
    "Radiation dose: when the active study has a readable Radiation Dose SR, a Dose icon appears at the right "
    "of the status bar; click it (choose a report if there are several) to open the dose report in your "
    "browser. The viewer never calculates doses or risks.",
    "CT window presets: keys 2 Brain · 3 Soft tissue · 4 Lung · 5 Bone. Key images (DICOM Key Object "
    "Selection) are marked ‘KEY IMAGE’ with ticks on the slice bar; key K or the ★ button jumps to the next "
    "one. Presentation state graphics (GSPS: lines, circles, ellipses, text) are drawn on their images "
    "(Settings: on/off).",
    "Compare: the Compare menu shows the active series next to the best matching series of another study of "
    "the same patient. Cine: Space or ▶ plays multi-frame images. PNG: exports the current image or a montage "
    "of all viewports (pixel data only, you choose the location). Tags: the tag window has a search box.",
};

// Bullets of the third help section, the one listing what the viewer reads and shows.
constexpr std::string_view kSupported[] = {
    "Uncompressed images (Implicit and Explicit VR Little Endian, Explicit VR Big Endian, Deflated): CT, MR, "
    "CR/DX, mammography, ultrasound, 8/16/32-bit, signed and unsigned.",
    "Compressed images: JPEG Baseline and Extended (8 and 12 bits), JPEG Lossless, JPEG 2000 lossless and lossy "
    "(High-Throughput JPEG 2000 included), RLE Lossless, and JPEG-LS lossless and near-lossless from 2 to 16 bits, "
    "grey and colour — all of them decoded by the program itself, without separate codecs to install.",
    "Grayscale (MONOCHROME1/2), RGB, YBR and PALETTE COLOR images (also segmented palettes), multi-frame and "
    "enhanced multi-frame objects.",
    "Rescale slope/intercept, window presets (CT brain, soft tissue, lung, bone), sigmoid and linear VOI functions.",
    "Key Object Selection documents (key images) and simple Grayscale Softcopy Presentation States (graphics "
    "and text).",
    "Encapsulated PDF documents, MPEG-2 / MPEG-4 video, Structured Reports (including Radiation Dose reports "
    "with a summary of totals and events) and ECG / waveforms (traces on ECG paper) — opened outside the "
    "viewer, in your default programs.",
    "Names and descriptions in any script (Latin, Greek, Cyrillic, Hebrew, Chinese, Japanese, Korean), using "
    "the fonts of this computer.",
    "Up to 16 viewports (1×1 to 4×4), one study at a time, each with its own image number, window/level, zoom "
    "and pan.",
};

// The sections appear in this order; each span takes its array's length from the array itself.
constexpr HelpSection kSections[] = {
    {"MOUSE TOOLS AND KEYS", kMouseAndKeys},
    {"NEW IN VERSION 2", kNewInVersion2},
    {"WHAT IS SUPPORTED", kSupported},
};

// JPEG Extended 12-bit and High-Throughput JPEG 2000 are decoded by this build (DCMTK
// and OpenJPEG), so the list of what is not supported does not name them.
constexpr std::string_view kNotSupported =
    "RLE with 32-bit samples, JPEG XL and other newer compression, float / double-float pixel data (parametric "
    "maps), VOI LUT and Modality LUT sequences (a warning is shown), presentation state shutters, LUTs and spatial "
    "transformations (only simple graphics are drawn), overlay planes, RT objects, waveform annotations, audio "
    "waveforms, and playing video inside the viewer. DICOMDIR files are not read: the folder is scanned instead. MPR "
    "and 3D need a CT or MR series with one orientation and regular slice spacing (no gantry tilt); the buttons stay "
    "disabled otherwise, and MPR / 3D have no measurements. Printing is not available. A file that cannot be shown is "
    "listed under “Problems” with the reason; the other images stay usable. Always check an export from your own "
    "equipment or PACS before relying on this viewer for a batch of discs.";

// Aggregate initialisation follows the field order of HelpContents: introduction, sections,
// heading, the not-supported paragraph, decoding note, licence note. Reordering those fields would
// silently assign the texts to the wrong places.
constexpr HelpContents kContents{
    "Brevalt Orvisca shows the DICOM images on a CD, DVD or USB stick handed out with an examination, and in any "
    "folder of DICOM files. It is made by the Brevalt Orvisca authors. Nothing is installed and nothing is sent over "
    "the network: all processing happens in this computer’s memory, and the source files are never changed. Place "
    "the program next to a DICOM folder, or choose one with “Open folder…”.",
    kSections,
    "WHAT IS NOT SUPPORTED",
    kNotSupported,
    "Decoding: JPEG-LS and RLE with the program’s own decoders, JPEG Baseline and Extended 8-bit with "
    "libjpeg-turbo, JPEG Lossless and 12-bit JPEG with DCMTK, JPEG 2000 and High-Throughput JPEG 2000 with OpenJPEG, "
    "deflated files with zlib. Their licences, and those of the other open-source components, are listed under "
    "“Third-party licences” in this window. The decoders were compared with independent reference decoders; still, "
    "try the exports of your own equipment first.",
    "Brevalt Orvisca is a simple viewing tool. It is not a certified medical device and must not be used for "
    "diagnosis. Its licence can be read with “View License” in this window.",
};

// The lines rights_lines returns, in display order; the header describes three of them.
constexpr std::string_view kRights[] = {
    "Copyright © the Brevalt Orvisca authors.",
    "Free to use for reviewing images, without any warranty, under the licence below.",
    "It may be passed on to others only complete and unchanged.",
};

}  // namespace

// Returns a reference to the static constant; it stays valid for the whole run.
const HelpContents& help_contents() { return kContents; }

std::span<const std::string_view> rights_lines() { return kRights; }

std::optional<WebAddress> parse_web_address(std::string_view address) {
    // The length of the scheme prefix, which is where the host begins.
    size_t rest = 0;
    if (address.starts_with("https://"))
        rest = 8;
    else if (address.starts_with("http://"))
        rest = 7;
    else
        return std::nullopt;
    // Scans the whole address: any byte up to 0x20 (space and controls) or 0x7F rejects it, while
    // bytes above 0x7F, as in UTF-8, pass.
    for (const char c : address)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return std::nullopt;  // blanks, controls
    // With no '/', '?' or '#', find_first_of gives npos, and substr clamps the count to the end.
    // For example, a host part "a.example:8080/x" yields "a.example:8080".
    std::string_view host = address.substr(rest, address.find_first_of("/?#", rest) - rest);
    if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);  // user info
    const size_t colon = host.rfind(':');
    // Drops the text after the last colon unless a ']' follows it. "[::1]:80" becomes "[::1]",
    // while "[::1]" is kept whole because its ']' comes after its last colon.
    if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos)
        host = host.substr(0, colon);  // the port, not a colon inside an IPv6 literal
    if (host.empty()) return std::nullopt;
    // full keeps the whole address as given, for the link to open; host is only the shown part.
    return WebAddress{std::string(address), std::string(host)};
}

// An environment value that is unset or fails parse_web_address falls back to the default without
// a message.
WebAddress maker_web_address() {
    if (const char* value = std::getenv("BREVALT_WEB_ADDRESS"))
        if (auto address = parse_web_address(value)) return *address;
    // The dereference is sound because kDefaultWebAddress is an https address with a host, so
    // parsing it always succeeds.
    return *parse_web_address(kDefaultWebAddress);
}

std::string help_closing_line(const WebAddress& address) {
    // The line shows the full address, not the host.
    return fmt::format("Updates and contact: the Brevalt Orvisca authors, {}", address.full);
}

// The returned error text is discarded.
void open_maker_site(const WebAddress& address) { (void)open_in_default_application(address.full); }

}  // namespace app
