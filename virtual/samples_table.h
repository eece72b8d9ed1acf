#pragma once
// The table of the samples a virtual GlintRaven played, written to its file as they
// play, so that nothing of it stays in memory.
#include "device_model.h"

#include <cstdio>
#include <string>

namespace glintraven_virtual {

// CSV, one line per played sample in the order played, after a header line:
// index,x,y,a,b,c,d,bits_12_13,taken_ns,played_ns,output_enabled. The file is made at
// the first played sample (or by finish).
class samples_table : public play_observer {
  public:
    explicit samples_table(std::string path) : path_(std::move(path)) {}
    ~samples_table();
    samples_table(const samples_table &) = delete;
    samples_table &operator=(const samples_table &) = delete;

    void sample_played(const sample_event &sample) override;
    // Completes the file (with the header alone when nothing played); false when it could
    // not be written whole, with `error()` saying why.
    bool finish();
    const std::string &error() const { return error_; }

  private:
    bool open();

    std::string path_;
    FILE *file_ = nullptr;
    std::string error_;
    uint64_t rows_ = 0;
};

} // namespace glintraven_virtual
