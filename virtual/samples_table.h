#pragma once
// The table of the samples a virtual GlintRaven played, written to its file as they
// play, so that nothing of it stays in memory.
#include "device_model.h"

#include <cstdio>
#include <string>

namespace glintraven_virtual {

// Further columns of the table, from another follower of the same device (told of each
// sample before the table).
class table_columns {
  public:
    // ",name,name..." after the table's own header.
    virtual const char *column_names() const = 0;
    // ",value,value..." for the sample just played.
    virtual void write_columns(FILE *file) const = 0;

  protected:
    ~table_columns() = default;
};

// CSV, one line per played sample in the order played, after a header line:
// index,x,y,a,b,c,d,bits_12_13,taken_ns,played_ns,output_enabled (and the further
// columns, if any). The file is made by open(), else at the first played sample (or by
// finish).
class samples_table : public play_observer {
  public:
    explicit samples_table(std::string path, const table_columns *more = nullptr)
        : path_(std::move(path)), more_(more) {}
    ~samples_table();
    samples_table(const samples_table &) = delete;
    samples_table &operator=(const samples_table &) = delete;

    void sample_played(const sample_event &sample) override;
    // Completes the file (with the header alone when nothing played); false when it could
    // not be written whole, with `error()` saying why.
    bool finish();
    const std::string &error() const { return error_; }

    // Makes the file and writes its header (done by the first played sample otherwise);
    // false when it cannot be made, with `error()` saying why.
    bool open();

  private:
    std::string path_;
    const table_columns *more_;
    FILE *file_ = nullptr;
    std::string error_;
    uint64_t rows_ = 0;
};

} // namespace glintraven_virtual
