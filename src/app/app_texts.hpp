// The texts of the application shell and of the viewport: the auxiliary windows, the
// status messages of the per-frame update and of documents, the Tags rows, the texts of
// the catalogue's records, and what the cells write over their images. The short texts
// the whole interface shares stay in the UI text table (app/ui_text.hpp); the panels and
// the volume views keep tables of their own (app/panels/panel_texts.hpp,
// app/volume/view3d_texts.hpp).
#pragma once

#include <cstdint>

#include "common/text_table.hpp"

namespace app {

enum class Text : uint8_t {
    // The Tags, Help / About and licence windows
    SearchLabel,
    SearchHint,
    ClearSearch,
    OfTotal,
    VersionLine,
    ViewLicence,
    ThirdPartyLicences,
    LicenceWord,
    DashJoined,

    // Status messages
    VolumeNotAvailable,
    Failure,
    OpeningDocument,
    CannotStartApplication,
    CannotOpenDocument,
    NoApplication,
    ApplicationFailed,
    WritingBeforeClosing,
    NotOpenedClosing,
    UnexpectedFailureWith,
    UnexpectedFailure,
    WorkerStartFailure,

    // The window, and why it could not open
    WindowTitle,
    CannotOpenWindow,

    // The rows of the Tags window
    ItemCount,
    FragmentCount,
    PrivateName,
    Unknown,
    ItemRow,

    // The catalogue's records as the patient list names them (a patient's name stands in
    // the catalogue's table, catalogue/scan_texts.hpp)
    NoDate,
    NoDescription,
    SeriesNumber,
    SeriesCount,
    ModalitiesAndCount,
    ObjectCount,
    SeriesHover,

    // The badges of series without images
    BadgePdf,
    BadgeVideo,
    BadgeReport,
    BadgeEcg,
    BadgeWaveform,
    BadgeObject,

    // Over the image of a cell (the MPR planes show the same window line, the study tools'
    // cine button the same mark)
    KiloBytes,
    MegaBytes,
    OneDocument,
    NumberedDocument,
    GreyReadout,
    ColourReadout,
    LossyShort,
    WindowLevel,
    ZoomPercent,
    KeyImageMark,
    CineMark,

    Count
};

constexpr const char* text_of(Text id) {
    switch (id) {
        case Text::SearchLabel: return "Search:";
        case Text::SearchHint: return "tag, name or value";
        case Text::ClearSearch: return "✕";
        case Text::OfTotal: return "{} / {}";
        case Text::VersionLine: return "Version {}";
        case Text::ViewLicence: return "View License";
        case Text::ThirdPartyLicences: return "Third-party licences";
        case Text::LicenceWord: return "License";
        case Text::DashJoined: return "{} — {}";

        case Text::VolumeNotAvailable: return "Volume not available: {}";
        case Text::Failure: return "{}: {}";
        case Text::OpeningDocument: return "{} {}…";
        case Text::CannotStartApplication: return "cannot start the default application: {}";
        case Text::CannotOpenDocument: return "Cannot open {}: {}";
        case Text::NoApplication: return "no application for this kind of file";
        case Text::ApplicationFailed: return "the application failed";
        case Text::WritingBeforeClosing: return "Writing {} before closing…";
        case Text::NotOpenedClosing: return "not opened: the viewer is closing";
        case Text::UnexpectedFailureWith: return "unexpected failure: {}";
        case Text::UnexpectedFailure: return "unexpected failure";
        case Text::WorkerStartFailure: return "Cannot start a worker thread: {}";

        case Text::WindowTitle: return "{} — image review only, not for diagnostic use";
        // The runs of 13 and 14 blanks (the empty arguments) are part of the advice as users
        // have always read it: written out, they cannot be taken for indentation and tidied away.
        case Text::CannotOpenWindow:
            return "{} could not open its window.\n\n{}\n\n{:13}The program needs a graphics driver with OpenGL 2.0 "
                   "or newer. On a virtual machine, install the{:14}guest tools and enable 3D acceleration; on a PC, "
                   "install or update the graphics driver.";

        case Text::ItemCount: return "<{} item(s)>";
        case Text::FragmentCount: return "<{} fragment(s)>";
        case Text::PrivateName: return "(private)";
        case Text::Unknown: return "?";
        case Text::ItemRow: return "Item #{}";

        case Text::NoDate: return "(no date)";
        case Text::NoDescription: return "—";
        case Text::SeriesNumber: return "#{}";
        case Text::SeriesCount: return "{} series";
        case Text::ModalitiesAndCount: return "{}  {} · {}";
        case Text::ObjectCount: return "{} obj";
        case Text::SeriesHover: return "{}\n{} {}  ·  {}";

        case Text::BadgePdf: return "PDF";
        case Text::BadgeVideo: return "MPEG";
        case Text::BadgeReport: return "SR";
        case Text::BadgeEcg: return "ECG";
        case Text::BadgeWaveform: return "WAVE";
        case Text::BadgeObject: return "OBJ";

        case Text::KiloBytes: return "{} KB";
        case Text::MegaBytes: return "{:.1f} MB";
        case Text::OneDocument: return "{}  ({})";
        case Text::NumberedDocument: return "{}  #{}  ({})";
        case Text::GreyReadout: return "({},{})  {:.1f} {}";
        case Text::ColourReadout: return "({},{})  {} {} {}";
        case Text::LossyShort: return "LOSSY";
        case Text::WindowLevel: return "W {:.0f}  L {:.0f}";
        case Text::ZoomPercent: return "{:.0f}%";
        case Text::KeyImageMark: return "★ KEY IMAGE";
        case Text::CineMark: return "▶";

        case Text::Count: break;
    }
    return "";
}

static_assert(text_table::well_formed<Text>(text_of));

}  // namespace app
