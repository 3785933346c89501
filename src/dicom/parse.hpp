// DCMTK's parse of a surveyed file (dicom/survey.hpp): the meta group and the data set,
// each read in the encoding that the survey decided and walked, so that DCMTK never
// reads bytes in an encoding the survey did not bound.
//
// Internal to the reader (dicom/reader.cpp); the fuzz harnesses check it against the survey.
#pragma once

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdatset.h>

#include <filesystem>

#include "dicom/reader.hpp"
#include "dicom/survey.hpp"

namespace dicom {

// Parses the meta group into `meta` and the data set into `dataset`: a header read up to
// Pixel Data, a whole read to the end, or up to Pixel Data when the survey found it cut
// short or its fragments undelimited (the reader adds what is there). DCMTK's status,
// good or bad; DCMTK may also throw.
OFCondition parse_surveyed(const std::filesystem::path& path, const survey::Result& found, ReadMode mode,
                           DcmDataset& meta, DcmDataset& dataset);

}  // namespace dicom
