/*
 * Encodes test JPEG streams into memory. encode_jpeg uses libjpeg's compressor with a memory
 * destination, and encode_ijg_jpeg uses DCMTK's 12-bit and 16-bit IJG compressors. Each function
 * returns a vector holding its own copy of the stream and releases the library's buffer.
 */
#include "support/jpeg_encoder.hpp"

#include <cstddef>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmimgle/diutils.h>
#include <dcmtk/dcmjpeg/djcparam.h>
#include <dcmtk/dcmjpeg/djeijg12.h>
#include <dcmtk/dcmjpeg/djeijg16.h>
#include <memory>
#include <stdexcept>

namespace fixture {

std::vector<uint8_t> encode_jpeg(uint32_t width, uint32_t height, const std::vector<uint8_t>& samples,
                                 const JpegOptions& o) {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates buffer and sets size as compression proceeds; the buffer is released with
    // free after the copy.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = o.components;
    cinfo.in_color_space = o.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that is set first. jpeg_set_colorspace assigns
    // component ids, so the ids from o are written after it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, o.quality, TRUE);
    if (o.store_rgb) jpeg_set_colorspace(&cinfo, JCS_RGB);
    cinfo.restart_in_rows = o.restart_rows;
    cinfo.write_JFIF_header = o.jfif ? TRUE : FALSE;
    cinfo.write_Adobe_marker = FALSE;
    for (size_t i = 0; i < o.ids.size(); ++i) cinfo.comp_info[i].component_id = o.ids[i];
    if (o.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < height) {
        // Rows are consecutive in samples, and row y starts at y * width * components; the cast
        // drops const only for the library's row type.
        JSAMPROW row = const_cast<uint8_t*>(samples.data()) + size_t{cinfo.next_scanline} * width * o.components;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

std::vector<uint8_t> encode_ijg_jpeg(uint16_t width, uint16_t height, const std::vector<uint16_t>& samples,
                                     IjgStream kind) {
    const DJCodecParameter parameters(ECC_lossyYCbCr, EDC_photometricInterpretation, EUC_never, EPC_default);
    std::unique_ptr<DJEncoder> encoder;
    // A 12-bit sequential compressor at quality 90, or else a 16-bit lossless one with the
    // arguments 1 and 0.
    if (kind == IjgStream::Extended12) encoder = std::make_unique<DJCompressIJG12Bit>(parameters, EJM_sequential, 90);
    else encoder = std::make_unique<DJCompressIJG16Bit>(parameters, EJM_lossless, 1, 0);
    std::vector<uint16_t> image = samples;  // the encoder's interface is not const-correct
    Uint8* stream = nullptr;
    Uint32 length = 0;
    const OFCondition status = encoder->encode(width, height, EPI_Monochrome2, 1, image.data(), stream, length);
    if (status.bad()) throw std::runtime_error(status.text());
    std::vector<uint8_t> out(stream, stream + length);
    // The stream is released with delete[] once its bytes are copied.
    delete[] stream;
    return out;
}

}  // namespace fixture
