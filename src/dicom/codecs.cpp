#include "dicom/codecs.hpp"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djdijg12.h>
#include <dcmtk/dcmjpeg/djdijg16.h>
#include <dcmtk/dcmjpeg/djdijg8.h>

#include <bit>
#include <limits>
#include <memory>

#include "dicom/reader.hpp"

static_assert(std::endian::native == std::endian::little, "decoded samples are kept little-endian");

namespace dicom {

namespace {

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
                            std::span<uint8_t> out) {
    if (precision < 2 || precision > 16) return "unsupported sample precision";
    if (stream.size() > std::numeric_limits<Uint32>::max() || out.size() > std::numeric_limits<Uint32>::max())
        return "frame too large";
    initialise();  // DCMTK's logging off: the decoders report warnings through it
    auto decoder = make_decoder(precision, ybr);
    OFCondition status = decoder->init();
    if (status.good()) {
        // The IJG source manager only reads the stream; the interface is not const-correct.
        status = decoder->decode(const_cast<Uint8*>(stream.data()), static_cast<Uint32>(stream.size()), out.data(),
                                 static_cast<Uint32>(out.size()), is_signed ? OFTrue : OFFalse);
    }
    if (status == EJ_Suspension) return "stream ends before the image is complete";
    if (status.bad()) return status.text();
    return {};
}

}  // namespace dicom
