/*
 * Holds bytes in memory and reads them back as text in a chosen character set. Open must come
 * before Position, Size, EOS, Write and ReadText, each of which fails on a closed stream. Bytes
 * are written with the Binary type, and the type is then set to Text to read them. Write and
 * ReadText share one position: ReadText decodes from it and moves it on by the bytes it used.
 * Close drops the bytes and the position but keeps type, mode and character set.
 */
#include "text/CharsetStream.h"

#include <algorithm>

#include "text/Charset.h"

namespace qubrelo {

namespace {

constexpr char16_t kByteOrderMark = 0xFEFF;

// Every refusal in this stream uses failure code 1.
Failure Refused(std::string text) { return {1, std::move(text)}; }

}  // namespace

Result<void> CharsetStream::SetType(StreamType type) {
    // A StreamType value outside the two enumerators, such as one cast from 0 or 3, is refused.
    if (type != StreamType::Binary && type != StreamType::Text) {
        return Refused("no such stream type");
    }
    type_ = type;
    return {};
}

Result<void> CharsetStream::SetMode(std::int32_t mode) {
    // Only negative modes are refused; the value is stored and used nowhere else here.
    if (mode < 0) {
        return Refused("no such stream mode");
    }
    mode_ = mode;
    return {};
}

Result<void> CharsetStream::SetCharset(std::string_view name) {
    auto conversionName = CharsetConversionName(name);
    if (!conversionName.ok()) {
        return std::move(conversionName).error();
    }
    // Both names are stored only after the lookup succeeds, so a failure keeps the previous pair.
    // Charset then reports the name as given, "GBK", while the conversion runs as "CP936".
    charsetName_ = std::string(name);
    conversionName_ = std::move(conversionName).value();
    return {};
}

Result<void> CharsetStream::RequireOpen() const {
    if (!open_) {
        return Refused("the stream is not open");
    }
    return {};
}

Result<std::size_t> CharsetStream::Position() const {
    if (auto open = RequireOpen(); !open.ok()) {
        return std::move(open).error();
    }
    return position_;
}

Result<void> CharsetStream::SetPosition(std::size_t position) {
    if (auto open = RequireOpen(); !open.ok()) {
        return open;
    }
    // A position equal to Size is allowed; it is the end, where EOS is true.
    if (position > bytes_.size()) {
        return Refused("position past the end of the stream");
    }
    position_ = position;
    return {};
}

Result<std::size_t> CharsetStream::Size() const {
    if (auto open = RequireOpen(); !open.ok()) {
        return std::move(open).error();
    }
    return bytes_.size();
}

Result<bool> CharsetStream::EOS() const {
    if (auto open = RequireOpen(); !open.ok()) {
        return std::move(open).error();
    }
    return position_ == bytes_.size();
}

Result<void> CharsetStream::Open(std::string_view source) {
    if (open_) {
        return Refused("the stream is already open");
    }
    // Only the empty source is accepted.
    if (!source.empty()) {
        return Refused("opening from a source is not supported");
    }
    open_ = true;
    return {};
}

Result<void> CharsetStream::Close() {
    if (auto open = RequireOpen(); !open.ok()) {
        return open;
    }
    open_ = false;
    // The type, mode and character set are kept, so a reopened stream reads with the same
    // settings.
    bytes_.clear();
    position_ = 0;
    return {};
}

Result<void> CharsetStream::Write(std::span<const std::uint8_t> bytes) {
    if (auto open = RequireOpen(); !open.ok()) {
        return open;
    }
    // Writing is refused while the type is Text.
    if (type_ != StreamType::Binary) {
        return Refused("bytes are written in byte mode only");
    }
    // Bytes overwrite from the position and the buffer grows as needed: with 10 bytes and position
    // 8, writing 4 leaves 12 bytes and position 12.
    const std::size_t end = position_ + bytes.size();
    if (end > bytes_.size()) {
        bytes_.resize(end);
    }
    std::ranges::copy(bytes, bytes_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ = end;
    return {};
}

Result<std::u16string> CharsetStream::ReadText(long long count) {
    if (auto open = RequireOpen(); !open.ok()) {
        return std::move(open).error();
    }
    if (type_ != StreamType::Text) {
        return Refused("text is read in text mode only");
    }
    std::optional<std::size_t> maxUnits;
    // Counts above 0x7FFFFFFF are refused before anything else looks at the count.
    if (count > 0x7FFFFFFF) {
        return Refused("count too large");
    }
    // A count of 0 sets a limit of zero units and reads nothing. Only -1 means no limit; other
    // negative counts are refused.
    if (count >= 0) {
        maxUnits = static_cast<std::size_t>(count);
    } else if (count != -1) {
        return Refused("reading by lines is not supported");
    }
    // The bytes from the position to the end; at the end this is empty and gives empty text.
    const std::string_view rest(reinterpret_cast<const char*>(bytes_.data()) + position_,
                                bytes_.size() - position_);
    // Taken before decoding, because the position moves afterwards.
    const bool atStart = position_ == 0;
    auto decoded = DecodeToUtf16(conversionName_, rest, maxUnits);
    if (!decoded.ok()) {
        return std::move(decoded).error();
    }
    std::u16string& text = decoded.value().text;
    // A byte-order mark that opens a Unicode stream is not part of its text.
    if (atStart && conversionName_.starts_with("UTF-") && !text.empty() &&
        text.front() == kByteOrderMark) {
        text.erase(0, 1);
    }
    // The position moves by the input bytes used, not the units returned: two "é" in UTF-8 give 2
    // units and move it by 4.
    position_ += decoded.value().consumed;
    return std::move(text);
}

}  // namespace qubrelo
