/*
 * Converts eight-byte reals and fixed-width names, and gives bounds-checked access to bytes in
 * memory and in files. Both readers hand out pointers into their buffers and throw FormatError
 * when the data runs short. FileReader keeps a window of the file that take refills through fill,
 * while seek just moves the cursor or drops the window, and read_at bypasses it.
 */
#include "formats/bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/files.h"

namespace formats {

namespace {

[[noreturn]] void short_read(uint64_t at, uint64_t want, uint64_t have) {
  throw FormatError("unexpected end of data at byte " + std::to_string(at) + ": " +
                        std::to_string(want) + " bytes wanted, " + std::to_string(have) +
                        " left",
                    at);
}

}  // namespace

// The value is the 56-bit mantissa as a fraction times 16^(exponent - 64). Bytes 41 10 followed by
// zeros give 2^52 * 2^(4 - 56) = 1.0. A zero mantissa gives 0.0 whatever the exponent byte holds.
double gds_real8_decode(const uint8_t* p) {
  uint64_t mant = 0;
  for (int i = 1; i < 8; ++i) mant = (mant << 8) | p[i];
  if (mant == 0) return 0.0;
  int exp = (p[0] & 0x7F) - 64;
  double v = std::ldexp(double(mant), 4 * exp - 56);
  return (p[0] & 0x80) ? -v : v;
}

// Zero, NaN and values below the range become eight zero bytes; infinity and values too large
// throw. For 1.0, e2 is 1 and e16 is 1, so the fraction is 1/16, the mantissa 2^52 and the first
// byte 0x41.
void gds_real8_encode(double v, uint8_t* p) {
  std::memset(p, 0, 8);
  if (v == 0.0 || std::isnan(v)) return;
  if (std::isinf(v)) throw FormatError("value too large for an eight-byte real", 0);
  bool neg = v < 0;
  double a = std::fabs(v);
  int e2;
  std::frexp(a, &e2);  // a = f * 2^e2, 0.5 <= f < 1
  // Choose the power of 16 so that the fraction a / 16^e16 lies in [1/16, 1).
  int e16 = (e2 + 3) >> 2;  // ceil(e2 / 4) for all signs
  if (e2 <= 0) e16 = -((-e2) >> 2);
  double frac = std::ldexp(a, -4 * e16);
  while (frac >= 1.0) {
    frac = std::ldexp(frac, -4);
    ++e16;
  }
  while (frac < 1.0 / 16) {
    frac = std::ldexp(frac, 4);
    --e16;
  }
  uint64_t mant = uint64_t(std::nearbyint(std::ldexp(frac, 56)));
  if (mant >> 56) {  // rounding carried into a new hex digit
    mant >>= 4;
    ++e16;
  }
  int biased = e16 + 64;
  if (biased > 127) throw FormatError("value too large for an eight-byte real", 0);
  if (biased < 0) return;  // below the format's range: zero
  p[0] = uint8_t((neg ? 0x80 : 0) | biased);
  for (int i = 7; i >= 1; --i) {
    p[i] = uint8_t(mant);
    mant >>= 8;
  }
}

// Ends at the first zero byte or after n bytes, then drops trailing spaces.
std::string decode_fixed_name(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  while (len > 0 && p[len - 1] == ' ') --len;
  return std::string(reinterpret_cast<const char*>(p), len);
}

// A name that fills the field gets no pad or terminator; a longer one throws before p is touched.
void encode_fixed_name(std::string_view text, uint8_t* p, size_t n, char pad) {
  if (text.size() > n)
    throw FormatError("name \"" + std::string(text) + "\" longer than its field of " +
                          std::to_string(n) + " bytes",
                      0);
  std::memcpy(p, text.data(), text.size());
  std::memset(p + text.size(), pad, n - text.size());
}

// ---- ByteReader ---------------------------------------------------------------

const uint8_t* ByteReader::take(size_t n) {
  // Compared with what is left, because pos_ + n could wrap for a huge n. A failed take does not
  // move the position.
  if (n > size_ - pos_) short_read(base_ + pos_, n, size_ - pos_);
  const uint8_t* p = data_ + pos_;
  pos_ += n;
  return p;
}

void ByteReader::seek(size_t at) {
  if (at > size_) short_read(base_ + at, 0, 0);
  pos_ = at;
}

// The part keeps its absolute base, so its errors still name the byte in the whole data.
ByteReader ByteReader::sub(size_t n) {
  size_t start = pos_;
  const uint8_t* p = take(n);
  return ByteReader(p, n, base_ + start);
}

// ---- FileReader ---------------------------------------------------------------

FileReader::~FileReader() { close(); }

bool FileReader::open(std::string_view name) {
  close();
  fd_ = platform::open_read_fd(name);
  if (fd_ < 0) return false;
  struct stat st;
  if (::fstat(fd_, &st) != 0) {
    // close() may change errno, and the caller needs the one from fstat.
    int e = errno;
    close();
    errno = e;
    return false;
  }
  size_ = uint64_t(st.st_size);
  // A small file takes a small buffer: readers open many small files.
  buf_.resize(size_t(std::min<uint64_t>(size_, 1 << 20)));
  buf_pos_ = 0;
  cur_ = len_ = 0;
  return true;
}

void FileReader::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  size_ = 0;
  buf_pos_ = 0;
  cur_ = len_ = 0;
}

void FileReader::fill(size_t need) {
  // Move what is left to the front and read more behind it.
  size_t left = len_ - cur_;
  // need may exceed the usual 1 MiB buffer. Growing or shifting it invalidates pointers returned
  // by earlier take calls.
  if (need > buf_.size()) buf_.resize(need);
  std::memmove(buf_.data(), buf_.data() + cur_, left);
  buf_pos_ += cur_;
  cur_ = 0;
  len_ = left;
  while (len_ < need) {
    // Reading at an explicit offset leaves the descriptor's own position out of play, so read_at
    // and fill do not disturb each other.
    ssize_t r = ::pread(fd_, buf_.data() + len_, buf_.size() - len_, off_t(buf_pos_ + len_));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    len_ += size_t(r);
  }
}

const uint8_t* FileReader::take(size_t n) {
  if (len_ - cur_ < n) {
    // Checked before fill, so that a corrupt length cannot make the buffer grow past the file's
    // size.
    if (n > remaining()) short_read(pos(), n, remaining());
    fill(n);
    if (len_ - cur_ < n) short_read(pos(), n, len_ - cur_);
  }
  const uint8_t* p = buf_.data() + cur_;
  cur_ += n;
  return p;
}

void FileReader::seek(uint64_t at) {
  if (at > size_) short_read(at, 0, 0);
  // The end of the window counts as inside: with 500 bytes held from 1000, seeking to 1500 keeps
  // them and 1501 drops them.
  if (at >= buf_pos_ && at <= buf_pos_ + len_) {
    cur_ = size_t(at - buf_pos_);
  } else {
    buf_pos_ = at;
    cur_ = len_ = 0;
  }
}

void FileReader::skip(uint64_t n) {
  if (n > remaining()) short_read(pos(), n, remaining());
  seek(pos() + n);
}

void FileReader::read_at(uint64_t offset, void* out, size_t n) {
  // offset is tested first because size_ - offset would wrap if it lay past the end.
  if (offset > size_ || n > size_ - offset) short_read(offset, n, offset > size_ ? 0 : size_ - offset);
  uint8_t* dst = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, dst + done, n - done, off_t(offset + done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) short_read(offset + done, n - done, 0);
    done += size_t(r);
  }
}

// ---- ByteWriter ---------------------------------------------------------------

uint8_t* ByteWriter::at_checked(size_t at, size_t n) {
  // Allows changes just within bytes already written, so a patch cannot extend the output.
  if (at > buf_.size() || n > buf_.size() - at)
    throw FormatError("patch beyond the data written", at);
  return buf_.data() + at;
}

}  // namespace formats
