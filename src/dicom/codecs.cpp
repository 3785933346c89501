// The JPEG streams libjpeg-turbo does not decode (12-bit, Lossless), through DCMTK's IJG
// decoders on our own frame bytes.
#include "dicom/codecs.hpp"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdijg12.h>
#include <dcmtk/dcmjpeg/djdijg16.h>
#include <dcmtk/dcmjpeg/djdijg8.h>
#include <dcmtk/oflog/appender.h>
#include <dcmtk/oflog/oflog.h>
#include <dcmtk/oflog/spi/logevent.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <new>
#include <memory>
#include <mutex>
#include <string_view>

#include "dicom/dicom_texts.hpp"
#include "dicom/reader.hpp"

static_assert(std::endian::native == std::endian::little, "decoded samples are kept little-endian");

namespace dicom {

namespace {

//-----------------------------------------------------------------------------------------
// What the decoders report
//
// The IJG decoders work around corrupt data with a warning and go on; where the data runs
// out they decode on over nothing and still succeed. DCMTK passes their warnings only to
// its logger: an appender on the dcmjpeg logger hands them to the report of the decode in
// progress on the same thread (decode workers run concurrently). The logger keeps them to
// itself, so nothing reaches standard error.
//-----------------------------------------------------------------------------------------

constexpr size_t kMaxWarnings = 4;

// IJG's texts for data that ran out: the source ran out of bytes (JWRN_JPEG_EOF); a scan
// met a marker where its data should go on (JWRN_HIT_MARKER: the end of image, the next
// scan, a restart marker before its interval was complete); a restart marker's place was
// taken by a marker other than a restart marker (JWRN_MUST_RESYNC, which names it).
constexpr std::string_view kPrematureEnd = "Premature end of JPEG file";
constexpr std::string_view kHitMarker = "Corrupt JPEG data: premature end of data segment";
constexpr std::string_view kFoundMarker = "Corrupt JPEG data: found marker 0x";

bool restart_marker_missing(std::string_view text) {
    if (!text.starts_with(kFoundMarker) || text.size() < kFoundMarker.size() + 2) return false;
    const std::string_view code = text.substr(kFoundMarker.size(), 2);
    return !(code[0] == 'd' && code[1] >= '0' && code[1] <= '7');  // RST0 … RST7: another interval
}

struct DecoderReport {
    std::vector<std::string> warnings;  // each text once, the first four
    bool data_ended = false;            // the data ended before the image was complete

    void warning(std::string_view text) {
        if (text == kPrematureEnd || text == kHitMarker || restart_marker_missing(text)) data_ended = true;
        if (warnings.size() < kMaxWarnings && std::find(warnings.begin(), warnings.end(), text) == warnings.end())
            warnings.emplace_back(text);
    }
};

thread_local DecoderReport* t_report = nullptr;

class ReportAppender final : public dcmtk::log4cplus::Appender {
public:
    ReportAppender() = default;
    ~ReportAppender() override { destructorImpl(); }
    void close() override {}

protected:
    void append(const dcmtk::log4cplus::spi::InternalLoggingEvent& event) override {
        DecoderReport* report = t_report;
        if (report == nullptr) return;
        // Called from inside the C decoder: nothing may be thrown back into it.
        try {
            const std::string_view text(event.getMessage().c_str(), event.getMessage().size());
            if (event.getLogLevel() >= dcmtk::log4cplus::WARN_LOG_LEVEL) report->warning(text);
        } catch (...) {
        }
    }
};

void install_report_appender() {
    static std::once_flag once;
    std::call_once(once, [] {
        OFLogger logger = OFLog::getLogger("dcmtk.dcmjpeg");
        logger.setLogLevel(OFLogger::WARN_LOG_LEVEL);
        logger.setAdditivity(false);
        logger.addAppender(dcmtk::log4cplus::SharedAppenderPtr(new ReportAppender));
    });
}

// The calling thread's decoder messages go to `report` while this lives.
class ReportScope {
public:
    explicit ReportScope(DecoderReport& report) : previous_(t_report) { t_report = &report; }
    ~ReportScope() { t_report = previous_; }
    ReportScope(const ReportScope&) = delete;
    ReportScope& operator=(const ReportScope&) = delete;

private:
    DecoderReport* previous_;
};

//-----------------------------------------------------------------------------------------
// Decoding
//-----------------------------------------------------------------------------------------

// Colour converted only where the photometric says YBR, as the object describes it.
const DJCodecParameter& codec_parameters() {
    static const DJCodecParameter parameters(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never,
                                             EPC_default);
    return parameters;
}

std::unique_ptr<DJDecoder> make_decoder(uint8_t precision, bool ybr) {
    if (precision <= 8) return std::make_unique<DJDecompressIJG8Bit>(codec_parameters(), ybr);
    if (precision <= 12) return std::make_unique<DJDecompressIJG12Bit>(codec_parameters(), ybr);
    return std::make_unique<DJDecompressIJG16Bit>(codec_parameters(), ybr);
}

}  // namespace

unsigned ijg_bytes_per_sample(uint8_t precision) { return precision <= 8 ? 1 : 2; }

std::string decode_ijg_jpeg(std::span<const uint8_t> stream, uint8_t precision, bool ybr, bool is_signed,
                            std::span<uint8_t> out, std::vector<std::string>& warnings) {
    if (precision < 2 || precision > 16) return text_of(Text::UnsupportedPrecision);
    if (stream.size() > std::numeric_limits<Uint32>::max() || out.size() > std::numeric_limits<Uint32>::max())
        return text_of(Text::JpegFrameTooLarge);
    initialise();  // DCMTK's logging off, its console appender included
    install_report_appender();
    DecoderReport report;
    OFCondition status;
    {
        ReportScope scope(report);
        auto decoder = make_decoder(precision, ybr);
        status = decoder->init();
        if (status.good()) {
            // The IJG source manager only reads the stream; the interface is not const-correct.
            status = decoder->decode(const_cast<Uint8*>(stream.data()), static_cast<Uint32>(stream.size()),
                                     out.data(), static_cast<Uint32>(out.size()), is_signed ? OFTrue : OFFalse);
        }
    }
    if (status == EJ_Suspension || report.data_ended) return text_of(Text::StreamEndsEarly);
    // The IJG text for a failed allocation: no fault of the stream.
    const bool out_of_memory = status == EC_MemoryExhausted ||
                               std::string_view(status.text()).find("Insufficient memory") != std::string_view::npos;
    if (out_of_memory) throw std::bad_alloc();
    if (status.bad()) return status.text();
    warnings = std::move(report.warnings);
    return {};
}

}  // namespace dicom
