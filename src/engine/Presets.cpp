// Encoder presets and the translation of the old option names they use.
#include "engine/Presets.h"

#include "common/Paths.h"
#include "common/TextUtils.h"
#include "engine/FFmpegException.h"
#include "engine/FFmpegHeaders.h"

#include <fstream>
#include <set>
#include <sstream>

namespace zarn {

// The rows are written in the option names of the old libraries; they reach
// today's encoders through TranslateLegacyOption. The device rows (psp, ps3,
// ipod, mp4) end with what their players need spelled out: a key left out
// keeps x264's own default, which is often "on".
// clang-format off
static const std::vector<TPresetRow> kPresets = {
    {"libx264-baseline",
     "coder=0\n"
     "bf=0\n"
     "flags2=-wpred-dct8x8\n"
     "wpredp=0"},
    {"libx264-default",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=hex\n"
     "subq=6\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=2\n"
     "directpred=1\n"
     "trellis=1\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=2"},
    {"libx264-fast",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=hex\n"
     "subq=6\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=2\n"
     "directpred=1\n"
     "trellis=1\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=2"},
    {"libx264-fast_firstpass",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=2\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=2"},
    {"libx264-faster",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=hex\n"
     "subq=4\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=2\n"
     "directpred=1\n"
     "trellis=1\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=1"},
    {"libx264-faster_firstpass",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=2\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=1"},
    {"libx264-fastfirstpass",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=2\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=2"},
    {"libx264-hq",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=umh\n"
     "subq=8\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=2\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=4\n"
     "directpred=3\n"
     "trellis=1\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\n"
     "wpredp=2"},
    {"libx264-ipod320",
     "coder=0\n"
     "bf=0\n"
     "flags2=-wpred-dct8x8\n"
     "level=13\n"
     "maxrate=768000\n"
     "bufsize=3000000\n"
     "wpredp=0"},
    {"libx264-ipod640",
     "coder=0\n"
     "bf=0\n"
     "refs=1\n"
     "flags2=-wpred-dct8x8\n"
     "level=30\n"
     "maxrate=10000000\n"
     "bufsize=10000000\n"
     "wpredp=0"},
    {"libx264-lossless_fast",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4-partp8x8-partb8x8\n"
     "me_method=hex\n"
     "subq=3\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qdiff=4\n"
     "refs=2\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=0\n"
     "cqp=0"},
    {"libx264-lossless_max",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
     "me_method=esa\n"
     "subq=9\n"
     "me_range=64\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qdiff=4\n"
     "refs=16\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\n"
     "wpredp=0\n"
     "cqp=0"},
    {"libx264-lossless_medium",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=hex\n"
     "subq=5\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qdiff=4\n"
     "refs=2\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=0\n"
     "cqp=0"},
    {"libx264-lossless_slow",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=umh\n"
     "subq=6\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qdiff=4\n"
     "refs=2\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=0\n"
     "cqp=0"},
    {"libx264-lossless_slower",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
     "me_method=umh\n"
     "subq=8\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qdiff=4\n"
     "refs=4\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\n"
     "wpredp=0\n"
     "cqp=0"},
    {"libx264-lossless_ultrafast",
     "coder=0\n"
     "flags=-loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=0\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=0\n"
     "qcomp=0.6\n"
     "qdiff=4\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip\n"
     "wpredp=0\n"
     "cqp=0"},
    {"libx264-main",
     "flags2=-dct8x8"},
    {"libx264-max",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
     "me_method=esa\n"
     "subq=10\n"
     "me_range=24\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=2\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=16\n"
     "refs=16\n"
     "directpred=3\n"
     "trellis=2\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\n"
     "wpredp=2"},
    {"libx264-medium",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=hex\n"
     "subq=7\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=3\n"
     "directpred=1\n"
     "trellis=1\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=2"},
    {"libx264-medium_firstpass",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=2\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=2"},
    {"libx264-normal",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=hex\n"
     "subq=6\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=2\n"
     "directpred=1\n"
     "trellis=1\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=2"},
    {"libx264-placebo",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
     "me_method=tesa\n"
     "subq=10\n"
     "me_range=24\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=2\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=16\n"
     "refs=16\n"
     "directpred=3\n"
     "trellis=2\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\n"
     "wpredp=2"},
    {"libx264-placebo_firstpass",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=2\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=2\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=16\n"
     "refs=1\n"
     "directpred=3\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=2"},
    {"libx264-slow",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=umh\n"
     "subq=8\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=2\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=5\n"
     "directpred=3\n"
     "trellis=1\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\n"
     "wpredp=2"},
    {"libx264-slow_firstpass",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=2\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=2\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=3\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=2"},
    {"libx264-slower",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
     "me_method=umh\n"
     "subq=9\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=2\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=8\n"
     "directpred=3\n"
     "trellis=2\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\n"
     "wpredp=2"},
    {"libx264-slower_firstpass",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=2\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=2\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=3\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=2"},
    {"libx264-slowfirstpass",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=2\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=2\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=3\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=2"},
    {"libx264-superfast",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=1\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=0"},
    {"libx264-superfast_firstpass",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=1\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=0"},
    {"libx264-ultrafast",
     "coder=0\n"
     "flags=-loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=0\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=0\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=0\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip\n"
     "wpredp=0"},
    {"libx264-ultrafast_firstpass",
     "coder=0\n"
     "flags=-loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=0\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=0\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=0\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip\n"
     "wpredp=0"},
    {"libx264-veryfast",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
     "me_method=hex\n"
     "subq=2\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=0"},
    {"libx264-veryfast_firstpass",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=2\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=0"},
    {"libx264-veryslow",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
     "me_method=umh\n"
     "subq=10\n"
     "me_range=24\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=2\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=8\n"
     "refs=16\n"
     "directpred=3\n"
     "trellis=2\n"
     "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\n"
     "wpredp=2"},
    {"libx264-veryslow_firstpass",
     "coder=1\n"
     "flags=+loop\n"
     "cmp=+chroma\n"
     "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
     "me_method=dia\n"
     "subq=2\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=2\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=8\n"
     "refs=1\n"
     "directpred=3\n"
     "trellis=0\n"
     "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
     "wpredp=2"},
    {"libx264-psp",
     "coder=1\n"
     "flags=+loop\n"
     "level=30\n"
     "cmp=+chroma\n"
     "partitions=+parti4x4+parti8x8+partp8x8+partb8x8\n"
     "me_method=umh\n"
     "subq=7\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=2\n"
     "b=1250000\n"
     "maxrate=1500000\n"
     "bufsize=4000000\n"
     "bt=256000\n"
     "sc_threshold=40\n"
     // Main profile: no 8x8 transform
     "flags2=-dct8x8"},
    {"libx264-ps3",
     "coder=1\n"
     "flags=+loop\n"
     "level=30\n"
     "cmp=+chroma\n"
     "partitions=+parti4x4+parti8x8+partp8x8+partb8x8\n"
     "me_method=umh\n"
     "subq=7\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=2\n"
     "maxrate=3500000\n"
     "bufsize=4000000\n"
     "bt=256000\n"
     "sc_threshold=40\n"
     // Main profile: no 8x8 transform
     "flags2=-dct8x8"},
    {"libx264-ipod",
     "coder=0\n"
     "flags=+loop\n"
     "level=30\n"
     "cmp=+chroma\n"
     "partitions=+parti4x4+parti8x8+partp8x8\n"
     "me_method=umh\n"
     "subq=7\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=2\n"
     "b=1000000\n"
     "maxrate=1250000\n"
     "bufsize=4000000\n"
     "bt=256000\n"
     "sc_threshold=40\n"
     // Baseline: no B-frames (CAVLC above), no 8x8 transform, no weighted prediction
     "bf=0\n"
     "flags2=-wpred-dct8x8\n"
     "wpredp=0"},
    {"libx264-mp4",
     "coder=1\n"
     "flags=+loop\n"
     "level=30\n"
     "cmp=+chroma\n"
     "partitions=+parti4x4+parti8x8+partp8x8+partb8x8\n"
     "me_method=umh\n"
     "subq=7\n"
     "me_range=16\n"
     "g=250\n"
     "keyint_min=25\n"
     "sc_threshold=40\n"
     "i_qfactor=0.71\n"
     "b_strategy=1\n"
     "qcomp=0.6\n"
     "qmin=10\n"
     "qmax=51\n"
     "qdiff=4\n"
     "bf=3\n"
     "refs=1\n"
     "directpred=1\n"
     "trellis=2\n"
     "b=1250000\n"
     "maxrate=1500000\n"
     "bufsize=4000000\n"
     "bt=256000\n"
     "sc_threshold=40\n"
     // Main profile: no 8x8 transform
     "flags2=-dct8x8"},
};
// clang-format on

const std::vector<TPresetRow>& BuiltinPresets() {
    // Hands out the built-in preset table itself, not a copy. The table is a static of this file,
    // so the reference stays valid for the life of the program.
    return kPresets;
}

// Looks up a built-in preset by name with SameText, scanning the table in order and returning the
// first row that matches. Gives nullptr when no row matches. The row lives in the static table, so
// the caller must not free it.
const TPresetRow* FindBuiltinPreset(const std::string& name) {
    // A linear scan is enough for a table of a few dozen rows; the order of the rows decides which
    // one wins if two names compare equal.
    for (const auto& row : kPresets)
        if (SameText(row.Name, name)) return &row;
    // No built-in row of that name: ApplyPreset then tries the codec-prefixed name or treats the
    // value as a file path.
    return nullptr;
}

// ---------------------------------------------------------------------------
// Old names

namespace {

// Keys that were generic options once and are private options of some
// encoders now; remembered and translated when the encoder is known.
const std::set<std::string>& PrivateKeys() {
    // Built once on first use as a function-local static. Lookups are exact and case-sensitive
    // (std::set with the default ordering), so "Coder" is not caught here. Each of these 18 keys
    // is queued verbatim into the encoder-private list by SetGenericOrLegacyOption rather than set
    // as a generic option.
    static const std::set<std::string> keys = {
        "coder",        "partitions",   "me_method",   "directpred",   "cqp",         "crf",
        "wpredp",       "sc_threshold", "b_strategy",  "rc_lookahead", "aq_mode",     "aq_strength",
        "chromaoffset", "deblockalpha", "deblockbeta", "psy_rd",       "psy_trellis", "scan_offset"};
    return keys;
}

// Flag bits of "flags" and "flags2" that left the generic sets.
bool PrivateFlag(const std::string& option, const std::string& bit) {
    // Bits of "flags" that are queued as private entries instead of going to the generic option.
    // Every other bit of "flags" (for example "loop") stays generic.
    static const std::set<std::string> flags = {"cbp",  "qprd", "naq",  "mv0", "scan_offset",
                                                "obmc", "gmc",  "part", "alt"};
    // The same for "flags2": for example, "+bpyramid+mixed_refs+wpred+dct8x8+fastpskip" consists
    // only of listed bits, so none of it reaches the generic "flags2".
    static const std::set<std::string> flags2 = {
        "bpyramid", "mixed_refs",    "wpred",        "dct8x8", "fastpskip",
        "skiprd",   "sgop",          "aud",          "mbtree", "psy",
        "ssim",     "intra_refresh", "non_linear_q", "ivlc",   "drop_frame_timecode"};
    // Only the option names "flags" and "flags2" have private bits; for any other option every bit
    // counts as generic.
    if (option == "flags") return flags.count(bit) > 0;
    if (option == "flags2") return flags2.count(bit) > 0;
    // Any option other than "flags" or "flags2" has no private bits.
    return false;
}

// One entry of a flag list such as "+loop-dct8x8", split by SplitFlags into its sign and its name.
struct TFlagBit {
    char Sign; // '+', '-' or 0 for a bit without sign
    // The bit's name without its sign; SplitFlags never stores an empty one.
    std::string Name;
};

// Cuts a flag string at every '+' or '-', keeping the sign in front of each name. For example,
// "+bpyramid-mixed_refs+wpred" gives ('+',"bpyramid"), ('-',"mixed_refs"), ('+',"wpred"), and
// "loop" gives (0,"loop"). An empty string gives an empty list.
std::vector<TFlagBit> SplitFlags(const std::string& value) {
    std::vector<TFlagBit> bits;
    size_t i = 0;
    // Each pass moves i forward, either past a sign or past at least one name character, so the
    // loop always ends.
    while (i < value.size()) {
        char sign = 0;
        // At most one sign is taken per bit. In "++a" the first '+' yields an empty name that is
        // dropped, and the second '+' becomes the sign of "a".
        if (value[i] == '+' || value[i] == '-') sign = value[i++];
        size_t j = i;
        // A name runs up to the next sign or the end of the string; spaces are not separators and
        // stay part of the name.
        while (j < value.size() && value[j] != '+' && value[j] != '-')
            ++j;
        // A sign with no name after it (a trailing "+", or "+-x") adds nothing.
        if (j > i) bits.push_back({sign, value.substr(i, j - i)});
        i = j;
    }
    return bits;
}

// x264's partition list from "+parti4x4+parti8x8-partp8x8 ...": the
// partitions switched on, "none" when there is none. (x264 matches the old
// form by substring, so "-parti4x4" would switch i4x4 on.)
std::string X264Partitions(const std::string& value) {
    // Maps old partition bits to x264's names. The order of this table is also the order of the
    // output list, whatever order the input used.
    static const std::vector<std::pair<std::string, std::string>> names = {{"parti4x4", "i4x4"},
                                                                           {"parti8x8", "i8x8"},
                                                                           {"partp4x4", "p4x4"},
                                                                           {"partp8x8", "p8x8"},
                                                                           {"partb8x8", "b8x8"}};
    // Later bits override earlier ones: "+parti4x4-parti4x4" leaves i4x4 off, and
    // "-parti4x4+parti4x4" leaves it on.
    std::set<std::string> on;
    for (const auto& bit : SplitFlags(value)) {
        for (const auto& [old, now] : names)
            if (bit.Name == old) {
                // A bit written without a sign counts as switched on, the same as '+'. Bits that
                // are not in the table are ignored.
                if (bit.Sign == '-')
                    on.erase(now);
                else
                    on.insert(now);
            }
    }
    // Trace of "+parti8x8+parti4x4-partp8x8-partb8x8": on becomes {i8x8, i4x4}, and the walk in
    // table order gives "i4x4,i8x8".
    std::string list;
    for (const auto& [old, now] : names)
        if (on.count(now)) list += (list.empty() ? "" : ",") + now;
    // When every bit was switched off or unknown, as in the all-minus first-pass rows, the result
    // is "none" rather than an empty string.
    return list.empty() ? "none" : list;
}

// Folds the old motion-search names into x264's five methods. Several old names (epzs, zero, x1,
// log, phods) all become the plain diamond search "dia", and "full" becomes "esa".
std::string X264MotionEst(const std::string& m) {
    if (m == "dia" || m == "epzs" || m == "zero" || m == "x1" || m == "log" || m == "phods") return "dia";
    if (m == "hex") return "hex";
    if (m == "umh") return "umh";
    if (m == "full" || m == "esa") return "esa";
    if (m == "tesa") return "tesa";
    // An empty string means there is no x264 equivalent; TranslateLegacyOption then returns no
    // pair, so the option is dropped.
    return {};
}

// For the MPEG-video encoders only "zero" and "x1" keep a distinct method; every other name,
// including "hex", "umh" or an unknown one, becomes "epzs".
std::string MpvMotionEst(const std::string& m) {
    if (m == "zero") return "zero";
    if (m == "x1") return "xone";
    return "epzs";
}

} // namespace

// Turns one old key=value into the pairs the named encoder understands today. An empty result with
// known left true means the option is dropped on purpose. known set to false means the key was not
// translated here. Flag options must arrive one bit per call, as SetGenericOrLegacyOption queues
// them.
std::vector<std::pair<std::string, std::string>>
TranslateLegacyOption(const std::string& encoder, bool isMpegVideo, const std::string& key,
                      const std::string& value, bool& known) {
    using P = std::vector<std::pair<std::string, std::string>>;
    // Both the plain and the RGB x264 encoder take the x264 branches.
    const bool x264 = encoder == "libx264" || encoder == "libx264rgb";
    // Assumed until a branch decides otherwise; only the final fall-throughs set it false.
    known = true;
    // The value is a single bit such as "+dct8x8", "-dct8x8" or "dct8x8".
    if (key == "flags" || key == "flags2") {
        // One bit per entry: "+bit" or "-bit".
        const bool on = value.empty() || value[0] != '-';
        // Strips one leading sign: "-wpred" gives "wpred", "wpred" stays "wpred". An empty value
        // gives an empty bit, which matches no branch below.
        const std::string bit = (value.empty() || value[0] == '+' || value[0] == '-')
                                    ? value.substr(value.empty() ? 0 : 1)
                                    : value;
        // Boolean private options take "1" or "0"; for example "-fastpskip" becomes fast-pskip=0.
        const std::string b01 = on ? "1" : "0";
        if (x264) {
            // b-pyramid is not boolean in x264, so on becomes "normal" and off becomes "none".
            if (bit == "bpyramid") return P{{"b-pyramid", on ? "normal" : "none"}};
            if (bit == "mixed_refs") return P{{"mixed-refs", b01}};
            if (bit == "wpred") return P{{"weightb", b01}};
            if (bit == "dct8x8") return P{{"8x8dct", b01}};
            if (bit == "fastpskip") return P{{"fast-pskip", b01}};
            if (bit == "aud") return P{{"aud", b01}};
            if (bit == "mbtree") return P{{"mbtree", b01}};
            if (bit == "psy") return P{{"psy", b01}};
            if (bit == "ssim") return P{{"ssim", b01}};
            if (bit == "intra_refresh") return P{{"intra-refresh", b01}};
            // Any other flag bit on x264 is dropped while known stays true, so it causes no error.
            return {};
        }
        // The MPEG-video family gathers several old bits into its mpv_flags option. The sign is
        // carried through, so "-qprd" becomes ("mpv_flags", "-qp_rd"), while the bits that became
        // options of their own take 1 or 0.
        if (isMpegVideo) {
            const char s = on ? '+' : '-';
            if (bit == "cbp") return P{{"mpv_flags", s + std::string("cbp_rd")}};
            if (bit == "qprd") return P{{"mpv_flags", s + std::string("qp_rd")}};
            if (bit == "naq") return P{{"mpv_flags", s + std::string("naq")}};
            if (bit == "mv0") return P{{"mpv_flags", s + std::string("mv0")}};
            if (bit == "skiprd") return P{{"mpv_flags", s + std::string("skip_rd")}};
            if (bit == "sgop") return P{{"mpv_flags", s + std::string("strict_gop")}};
            if (bit == "scan_offset") return P{{"scan_offset", b01}};
            if (bit == "obmc") return P{{"obmc", b01}};
            if (bit == "gmc") return P{{"gmc", b01}};
            if (bit == "part") return P{{"data_partitioning", b01}};
            if (bit == "alt") return P{{"alternate_scan", b01}};
            if (bit == "non_linear_q") return P{{"non_linear_quant", b01}};
            if (bit == "ivlc") return P{{"intra_vlc", b01}};
            if (bit == "drop_frame_timecode") return P{{"drop_frame_timecode", b01}};
        }
        // A flag bit this encoder has no mapping for is dropped while known stays true.
        return {};
    }
    // Old x264 key names become x264's own option names here; values pass through unchanged except
    // for partitions and me_method.
    if (x264) {
        // The old signed list becomes x264's comma list, for example "i4x4,i8x8", or "none" when
        // every partition is off.
        if (key == "partitions") return P{{"partitions", X264Partitions(value)}};
        if (key == "me_method") {
            std::string m = X264MotionEst(value);
            // An unknown method name yields no pair, so the encoder keeps its own default.
            return m.empty() ? P{} : P{{"motion-est", m}};
        }
        if (key == "directpred") return P{{"direct-pred", value}};
        if (key == "cqp") return P{{"qp", value}};
        if (key == "rc_lookahead") return P{{"rc-lookahead", value}};
        if (key == "aq_mode") return P{{"aq-mode", value}};
        if (key == "aq_strength") return P{{"aq-strength", value}};
        // These four are dropped for x264 while known stays true.
        if (key == "deblockalpha" || key == "deblockbeta" || key == "psy_rd" || key == "psy_trellis")
            return {};
        if (key == "scan_offset") return {};
        known = false; // coder, crf, wpredp, sc_threshold, b_strategy, chromaoffset: same names
        return {};
    }
    // The MPEG-video encoders take me_method under their own name, always with a value that
    // MpvMotionEst accepts.
    if (isMpegVideo) {
        if (key == "me_method") return P{{"motion_est", MpvMotionEst(value)}};
        // These three keys are reported as not translated for the MPEG-video family.
        if (key == "sc_threshold" || key == "b_strategy" || key == "scan_offset") {
            known = false;
            return {};
        }
    }
    // For every other encoder these x264-era keys have no meaning and are silently dropped (known
    // stays true).
    if (key == "partitions" || key == "directpred" || key == "cqp" || key == "me_method" || key == "coder" ||
        key == "wpredp" || key == "rc_lookahead" || key == "aq_mode" || key == "aq_strength" ||
        key == "deblockalpha" || key == "deblockbeta" || key == "psy_rd" || key == "psy_trellis")
        return {};
    // Everything left over, for example crf, chromaoffset, or sc_threshold on an encoder that is
    // neither x264 nor MPEG-video, is reported as not translated.
    known = false;
    return {};
}

// Sets one key=value from a preset line or an option. It returns false only when the option is
// neither private, generic, nor found among the private options of the encoder named for this
// kind. Private entries are queued in st.EncoderPrivate[kind] in arrival order, for translation
// once the encoder is known. Entries queued before a failure stay queued.
bool SetGenericOrLegacyOption(TOptionState& st, int kind, const std::string& name0,
                              const std::string& value0) {
    // Both sides are trimmed, so " bf = 3 " is handled the same as "bf=3".
    const std::string name = Trim(name0), value = Trim(value0);
    // An empty name or value is never accepted; ApplyPreset has already rejected such lines before
    // calling here.
    if (name.empty() || value.empty()) return false;
    // A kind outside 0..MK_COUNT-1 (for example -1) is treated as video rather than indexing out
    // of range.
    if (kind < 0 || kind >= MK_COUNT) kind = MK_VIDEO;
    auto& pending = st.EncoderPrivate[kind];

    // Listed keys are queued verbatim without checking the value, so a bad value surfaces only
    // when the queued entry is used.
    if (PrivateKeys().count(name)) {
        pending.emplace_back(name, value);
        return true;
    }
    // The private bits are queued one entry per bit, and the generic remainder is passed on as a
    // single string. For example, "flags=+loop" queues nothing and sets flags to "+loop".
    // "flags2=-wpred-dct8x8" queues ("flags2","-wpred") and ("flags2","-dct8x8") and sets nothing
    // generic.
    if (name == "flags" || name == "flags2") {
        std::string rest;
        for (const auto& bit : SplitFlags(value)) {
            // The remainder keeps each bit's original sign or lack of one, so an unsigned generic
            // bit stays unsigned.
            std::string text = (bit.Sign ? std::string(1, bit.Sign) : std::string()) + bit.Name;
            // An unsigned private bit is queued as "+bit", matching the one-signed-bit-per-call
            // form that TranslateLegacyOption expects.
            if (PrivateFlag(name, bit.Name))
                pending.emplace_back(name, bit.Sign == '-' ? "-" + bit.Name : "+" + bit.Name);
            else
                rest += text;
        }
        // When every bit was private the call succeeds without touching the generic flags;
        // otherwise the result is whatever SetGenericOption reports for the remainder.
        return rest.empty() ? true : SetGenericOption(st, name, rest);
    }
    // Generic options take priority over the encoder lookup below.
    if (SetGenericOption(st, name, value)) return true;

    // Not generic: maybe a private option of the encoder named for this kind.
    const std::string& codecName = kind == MK_VIDEO   ? st.VideoCodecName
                                   : kind == MK_AUDIO ? st.AudioCodecName
                                                      : st.SubtitleCodecName;
    // Without a codec chosen for this kind there is no encoder to ask, so the option is rejected.
    if (!codecName.empty()) {
        // avcodec_find_encoder_by_name yields null for an unknown name, which ends up as a
        // rejection.
        const AVCodec* c = avcodec_find_encoder_by_name(codecName.c_str());
        if (c && c->priv_class) {
            const AVClass* cls = c->priv_class;
            // AV_OPT_SEARCH_FAKE_OBJ lets av_opt_find search the encoder's private class through a
            // pointer to its AVClass, without an encoder instance. A match queues the option for
            // later rather than setting it now.
            if (av_opt_find(&cls, name.c_str(), nullptr, 0, AV_OPT_SEARCH_FAKE_OBJ)) {
                pending.emplace_back(name, value);
                return true;
            }
        }
    }
    // The caller ApplyPreset turns this false into an "Invalid option or argument" exception.
    return false;
}

// ---------------------------------------------------------------------------
// Applying presets

void ApplyPreset(TOptionState& st, IOptionHost& host, int kind, const std::string& value, bool fileOnly) {
    // An empty preset value is a no-op rather than an error.
    if (value.empty()) return;
    std::string text;
    const TPresetRow* row = nullptr;
    // With fileOnly the value is always taken as a file path, even if it matches a built-in name.
    if (!fileOnly) {
        // First the exact row name is tried, such as "libx264-slow".
        row = FindBuiltinPreset(value);
        if (!row) {
            const std::string& codec = kind == MK_VIDEO   ? st.VideoCodecName
                                       : kind == MK_AUDIO ? st.AudioCodecName
                                                          : st.SubtitleCodecName;
            // Then the codec name chosen for this kind is used as a prefix: with video codec
            // "libx264" and value "slow" this looks up "libx264-slow".
            if (!codec.empty()) row = FindBuiltinPreset(codec + "-" + value);
        }
    }
    // A built-in row wins over a file of the same name in the current folder.
    if (row) {
        text = row->Text;
    } else {
        // Opened in binary mode so that line endings reach the normalisation below unchanged.
        std::ifstream f(value, std::ios::binary);
        // Fails both when the stream cannot be opened and when FileExists denies the path. The
        // message names the value as given.
        if (!f || !FileExists(value)) throw FFmpegException(Format("Preset \"%s\" not found", value.c_str()));
        std::ostringstream ss;
        // Reads the whole file in one go.
        ss << f.rdbuf();
        text = ss.str();
    }

    // One key=value per line; line breaks of any kind.
    std::string norm;
    // Surrounding blank space and line breaks are removed before the breaks are normalised.
    text = Trim(text);
    for (size_t i = 0; i < text.size(); ++i) {
        // CRLF becomes one '\n', and a lone CR also becomes '\n'. For example, "a=1\r\nb=2\rc=3"
        // becomes "a=1\nb=2\nc=3".
        if (text[i] == '\r') {
            norm += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            norm += text[i];
        }
    }
    // Lines are applied in order, so a later line can override an earlier one with the same key.
    for (const std::string& raw : SplitText(norm, '\n')) {
        const std::string line = Trim(raw);
        // Blank or whitespace-only lines are skipped and are not errors.
        if (line.empty()) continue;
        // Only the first '=' splits the line, so "x=a=b" gives key "x" and value "a=b".
        size_t eq = line.find('=');
        std::string key = eq == std::string::npos ? std::string() : Trim(line.substr(0, eq));
        std::string val = eq == std::string::npos ? std::string() : Trim(line.substr(eq + 1));
        // A line with no '=' or with an empty side stops the whole preset. Lines already applied
        // keep their effect.
        if (key.empty() || val.empty())
            throw FFmpegException(Format("%s: Invalid syntax: \"%s\"", value.c_str(), line.c_str()));
        // The three codec keys match in any letter case and are passed lower-cased to ApplyOption
        // with the host, instead of taking the generic path.
        if (SameText(key, "acodec") || SameText(key, "vcodec") || SameText(key, "scodec")) {
            ApplyOption(st, host, LowerCase(key), val);
        } else if (!SetGenericOrLegacyOption(st, kind, key, val)) {
            throw FFmpegException(Format("%s: Invalid option or argument: \"%s\", parsed as \"%s\" = \"%s\"",
                                         value.c_str(), line.c_str(), key.c_str(), val.c_str()));
        }
    }
}

} // namespace zarn
