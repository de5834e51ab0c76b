#pragma once

// A stream of bytes in memory that reads back as text in a character set: opened empty, written
// in byte mode, read in text mode from its position. The properties Type, Mode, Charset,
// Position, Size and EOS and the methods Open, Close, Write and ReadText. Used by one thread at a
// time.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "text/Result.h"
#include "text/Text.h"

namespace qubrelo {

enum class StreamType : std::int32_t { Binary = 1, Text = 2 };

class CharsetStream {
  public:
    StreamType Type() const { return type_; }
    Result<void> SetType(StreamType type);
    std::int32_t Mode() const { return mode_; }
    // 0 to 0x7FFFFFFF; kept, it changes nothing here.
    Result<void> SetMode(std::int32_t mode);
    // The name as it was set; "unicode" (UTF-16LE) until then.
    const std::string& Charset() const { return charsetName_; }
    // Fails, keeping the character set in force, for a name no converter knows.
    Result<void> SetCharset(std::string_view name);
    // These three only while the stream is open.
    Result<std::size_t> Position() const;
    Result<void> SetPosition(std::size_t position);  // at most Size
    Result<std::size_t> Size() const;
    Result<bool> EOS() const;

    // Opens the stream empty; opening from a source (any non-empty one) is not supported.
    Result<void> Open(std::string_view source = {});
    // Drops the contents.
    Result<void> Close();
    // Writes at the position, over what is there and on past the end (byte mode only).
    Result<void> Write(std::span<const std::uint8_t> bytes);
    // Reads from the position, at most count units (all with -1; text mode only). Reading by
    // lines (other negative counts) is not supported.
    Result<std::u16string> ReadText(long long count = -1);

  private:
    Result<void> RequireOpen() const;

    StreamType type_ = StreamType::Binary;
    std::int32_t mode_ = 0;
    std::string charsetName_ = "unicode";
    std::string conversionName_ = "UTF-16LE";
    bool open_ = false;
    ByteBuffer bytes_;
    std::size_t position_ = 0;
};

}  // namespace qubrelo
