/*
 * Stores both fields of a request and reads them back through the generated accessors.
 */
#include <gtest/gtest.h>

#include "main.pb.h"

namespace upload = com::quillfen::upload;

TEST(GeneratedMessages, RequestCarriesItsFields) {
  upload::UploadRequest request;
  request.set_filename("a.bin");
  request.set_size(7);
  EXPECT_EQ(request.filename(), "a.bin");
  EXPECT_EQ(request.size(), 7);
}
