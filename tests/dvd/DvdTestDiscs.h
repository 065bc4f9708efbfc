// The authored test discs (tests/support/dvd/make_test_dvds.sh) and the built plug-in.
#pragma once

#include "app/dvd/DVDPlugIn.h"

#include <gtest/gtest.h>

#include <string>

namespace zarn::dvdtest {

inline std::string Disc(const std::string& name) {
    return std::string(ZARN_TEST_DVD_DIR) + "/" + name;
}

inline std::string PlugInFolder() {
    return std::string(ZARN_BIN_DIR) + "/LibAV/";
}

// A plug-in loaded from the build tree.
class DvdTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(plugIn.Load(PlugInFolder())) << plugIn.LastErrMsg(); }
    TDVDPlugIn plugIn;
};

} // namespace zarn::dvdtest
