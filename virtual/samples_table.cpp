#include "samples_table.h"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace glintraven_virtual {

samples_table::~samples_table() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool samples_table::open() {
    if (file_ != nullptr || !error_.empty()) {
        return file_ != nullptr;
    }
    file_ = std::fopen(path_.c_str(), "w");
    if (file_ == nullptr) {
        error_ = std::strerror(errno);
        return false;
    }
    std::fputs("index,x,y,a,b,c,d,bits_12_13,taken_ns,played_ns,output_enabled", file_);
    std::fputs(more_ != nullptr ? more_->column_names() : "", file_);
    std::fputc('\n', file_);
    return true;
}

void samples_table::sample_played(const sample_event &sample) {
    if (!open()) {
        return;
    }
    std::fprintf(file_, "%" PRIu64 ",%u,%u,%u,%u,%u,%u,%u,%" PRId64 ",%" PRId64 ",%d", rows_++,
                 sample.x, sample.y, sample.a, sample.b, sample.c, sample.d, sample.bits_12_13,
                 sample.taken_ns, sample.played_ns, sample.output_enabled ? 1 : 0);
    if (more_ != nullptr) {
        more_->write_columns(file_);
    }
    std::fputc('\n', file_);
}

bool samples_table::finish() {
    if (!open()) {
        return false;
    }
    bool written = std::ferror(file_) == 0;
    int saved = errno;
    if (std::fclose(file_) != 0) {
        written = false;
        saved = errno;
    }
    file_ = nullptr;
    if (!written) {
        error_ = std::strerror(saved);
    }
    return written;
}

} // namespace glintraven_virtual
