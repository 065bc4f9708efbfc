// A few pictures spread over a source, decoded without playing it: what the
// black-bar finder looks at.
#pragma once

#include "common/BgrPicture.h"

#include <string>
#include <vector>

namespace zarn {

// Decodes one picture near each of `count` points spread evenly over the
// source (the middles of equal parts, so neither the black start nor the
// credits dominate). False with `error` when the source has no picture to
// decode; a source that cannot seek gives the pictures it reached.
bool SamplePictures(const std::string& source, int count, std::vector<TBgrPicture>& pictures,
                    std::string& error);

} // namespace zarn
