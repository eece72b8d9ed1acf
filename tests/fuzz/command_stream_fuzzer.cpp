// Fuzz target: arbitrary bytes as standard input, read with getline_portable and fed
// line by line to the command stream interpreter, with no device attached.
//
// No line may reach a device call: gr_devh is null and libusb dereferences the handle.
// Which lines would is known from their first character, so:
//   - e and f lines are not passed on: an e line that parses always calls set_output,
//     and an f line always asks the device for its free count. The e line's number
//     parse is the one the r line uses, so it is still covered.
//   - r lines are passed on with the highest point rate at 0: every rate is then out of
//     range, so the line is refused by the parse or the range check before
//     set_ilda_rate, and the refusal is checked.
//   - s lines go through the packer into a packet so large that it never fills, so
//     no send happens.
//   - lines shorter than 2 characters are passed on whatever they start with (the
//     empty-line check comes first).
// The line reader is checked on its own as well: the lines it returns, joined, are the
// input, each ends at its first newline, and each is followed by a NUL. So is the
// bounded reader, with a small limit: a line past it comes as pieces of the limit's
// length, none holding a newline, and the block never grows past the limit.
#include "command_stream.h"
#include "frontend_state.h"
#include "fuzz_check.h"
#include "getline_portable.h"
#include "stdout_silenced.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {
constexpr uint32_t packet_sample_count = 1u << 20;
constexpr uint32_t fuzz_dac_max = 4095;
constexpr uint32_t fuzz_max_rate = 30000;
constexpr size_t front_end_line_capacity = 256;

void prepare_front_end_state() {
    static bool prepared = false;
    if (prepared) {
        return;
    }
    prepared = true;
    glintraven_dac_max_val = fuzz_dac_max;
    glintraven_max_ilda_rate = fuzz_max_rate;
    glintraven_ringbuffer_sample_count = 4096;
    glintraven_bulk_packet_sample_count = packet_sample_count;
    samples = static_cast<sample_record *>(std::calloc(packet_sample_count, sizeof(sample_record)));
    FUZZ_CHECK(samples != nullptr);
}

bool reaches_device(const char *line, int32_t length) {
    return length >= 2 && (line[0] == 'e' || line[0] == 'f');
}

// Feeds one line to the interpreter unless it would reach the device.
void interpret(const char *line, int32_t length) {
    if (reaches_device(line, length)) {
        return;
    }
    auto unsigned_length = static_cast<uint32_t>(length);
    if (length >= 2 && line[0] == 'r') {
        glintraven_max_ilda_rate = 0;
        bool accepted = process_line(line, unsigned_length);
        glintraven_max_ilda_rate = fuzz_max_rate;
        FUZZ_CHECK(!accepted);
        return;
    }
    if (current_sample_entry >= packet_sample_count - 1) {
        current_sample_entry = 0;
    }
    process_line(line, unsigned_length);
}

// Reads every line of `data` with getline_portable, starting from `buffer` of
// `capacity` bytes (null: the reader allocates), checks what the reader returns and,
// when `run_lines` is set, interprets each line.
void read_lines(const uint8_t *data, size_t size, char *buffer, size_t capacity, bool run_lines) {
    FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "r");
    FUZZ_CHECK(stream != nullptr);
    size_t consumed = 0;
    int32_t length;
    while ((length = getline_portable(&buffer, &capacity, stream)) >= 0) {
        FUZZ_CHECK(length > 0);
        auto line_length = static_cast<size_t>(length);
        FUZZ_CHECK(consumed + line_length <= size);
        FUZZ_CHECK(line_length < capacity);
        FUZZ_CHECK(std::memcmp(buffer, data + consumed, line_length) == 0);
        FUZZ_CHECK(buffer[line_length] == '\0');
        const void *newline = std::memchr(buffer, '\n', line_length);
        FUZZ_CHECK(newline == nullptr || newline == buffer + line_length - 1);
        FUZZ_CHECK(newline != nullptr || consumed + line_length == size);
        consumed += line_length;
        if (run_lines) {
            interpret(buffer, length);
        }
    }
    FUZZ_CHECK(consumed == size);
    FUZZ_CHECK(!ferror(stream));
    std::fclose(stream);
    std::free(buffer);
}
// Reads every line of `data` with getline_limited_portable and a limit of 16, reading on
// after each line that is too long, and checks the pieces as read_lines does.
void read_limited_lines(const uint8_t *data, size_t size) {
    constexpr size_t limit = 16;
    FILE *stream = fmemopen(const_cast<uint8_t *>(data), size, "r");
    FUZZ_CHECK(stream != nullptr);
    char *buffer = nullptr;
    size_t capacity = 0;
    size_t consumed = 0;
    int32_t length;
    while ((length = getline_limited_portable(&buffer, &capacity, stream, limit)) >= 0 ||
           length == getline_too_long_portable) {
        FUZZ_CHECK(capacity <= limit + 1);
        size_t piece = length < 0 ? limit : static_cast<size_t>(length);
        FUZZ_CHECK(piece > 0 && piece <= limit);
        FUZZ_CHECK(consumed + piece <= size);
        FUZZ_CHECK(std::memcmp(buffer, data + consumed, piece) == 0);
        FUZZ_CHECK(buffer[piece] == '\0');
        const void *newline = std::memchr(buffer, '\n', piece);
        FUZZ_CHECK(length >= 0 || newline == nullptr);
        FUZZ_CHECK(newline == nullptr || newline == buffer + piece - 1);
        consumed += piece;
    }
    FUZZ_CHECK(consumed == size);
    std::fclose(stream);
    std::free(buffer);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    prepare_front_end_state();
    current_sample_entry = 0;
    line_number = 0;

    // The reader alone, growing from nothing.
    read_lines(data, size, nullptr, 0, false);
    read_limited_lines(data, size);

    // As the front end runs it: a 257-byte buffer with capacity 256.
    auto *buffer = static_cast<char *>(std::malloc(front_end_line_capacity + 1));
    FUZZ_CHECK(buffer != nullptr);
    stdout_silenced silenced;
    read_lines(data, size, buffer, front_end_line_capacity, true);
    return 0;
}
