// The writer every descriptor writes its text through.
#pragma once

#include <cstdint>
#include <cstring>
#include <ostream>
#include <streambuf>
#include <string_view>
#include <typeinfo>

#include "velkin/detail/buffers.hpp"

namespace velkin::detail {

// Writes to a stream buffer; marks the stream bad when the buffer refuses.
// Over a String_sink it formats in place.
class Writer {
public:
    explicit Writer(std::ostream& os)
        : os_(os),
          sb_(os.good() ? os.rdbuf() : nullptr),
          sink_(sb_ && typeid(*sb_) == typeid(String_sink) ? static_cast<String_sink*>(sb_)
                                                            : nullptr) {}
    void put(char c) {
        if (sb_ && sb_->sputc(c) == std::char_traits<char>::eof()) fail();
    }
    void put(std::string_view s) {
        if (sink_ && s.size() <= sink_->room()) {
            std::memcpy(sink_->cursor(), s.data(), s.size());
            sink_->advance_to(sink_->cursor() + s.size());
        } else if (sb_ && sb_->sputn(s.data(), static_cast<std::streamsize>(s.size())) !=
                              static_cast<std::streamsize>(s.size())) {
            fail();
        }
    }
    void put_int(std::int64_t value);
    void put_float(float value);  // throws std::logic_error for inf and nan
    void put_quoted(std::string_view bytes);  // a JSON string literal, escaped

private:
    void fail();
    std::ostream& os_;
    std::streambuf* sb_;
    String_sink* sink_;
};

}  // namespace velkin::detail
