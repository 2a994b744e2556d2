/*
 * Reads a true-colour XWD dump into an RGB pixel array and writes such an array out as a PNG.
 * ReadXwdFile parses the 25 big-endian header words, checks the kind of image and that the pixel
 * rows fit in the file, then splits each pixel into components with its channel masks.
 * WritePngFile lays the pixels out as unfiltered scanlines and wraps them in a zlib stream of
 * stored deflate blocks ending in an Adler-32 trailer. It then frames that stream in IHDR, IDAT
 * and IEND chunks, each closed by a CRC-32.
 */
#include "tests/support/xwd_image.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

namespace Gloamvale::Testing {
namespace {

constexpr std::size_t kHeaderWords = 25;

// Reads four bytes at offset as a big-endian word; callers keep offset+4 within bytes, which
// ReadXwdFile ensures by checking the header length first.
std::uint32_t BigEndian32(const std::string& bytes, std::size_t offset) {
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset])) << 24) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + 1])) << 16) |
           (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + 2])) << 8) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + 3]));
}

// Scales the field that mask selects to 0..255, with the shift at the mask's lowest set bit. For
// mask 0x00ff0000 the shift is 16 and max 255, so the byte is taken as is. For mask 0xf800 the
// shift is 11 and max 31, so a value of 16 becomes 16*255/31 = 131. An empty mask yields 0, which
// also keeps the shift loop from running forever.
std::uint8_t Component(std::uint32_t pixel, std::uint32_t mask) {
    if (mask == 0) {
        return 0;
    }
    int shift = 0;
    while (((mask >> shift) & 1u) == 0) {
        ++shift;
    }
    const std::uint32_t value = (pixel & mask) >> shift;
    const std::uint32_t max = mask >> shift;
    return static_cast<std::uint8_t>(max == 255 ? value : value * 255 / max);
}

// Table-driven reflected CRC-32, the checksum PNG chunks carry; passing an earlier result as crc
// continues it over more data, since the inversion at entry undoes the one at exit.
std::uint32_t Crc32(const unsigned char* data, std::size_t size, std::uint32_t crc = 0) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) {
                c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
            }
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (std::size_t i = 0; i < size; ++i) {
        crc = table[(crc ^ data[i]) & 0xff] ^ (crc >> 8);
    }
    return ~crc;
}

void PutBigEndian32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xff));
    }
}

// The length counts only the data, while the CRC covers type and data together, which is why both
// are joined in body first.
void PutChunk(std::string& out, const char* type, const std::string& data) {
    PutBigEndian32(out, static_cast<std::uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    PutBigEndian32(out, Crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
}

}  // namespace

XwdImage ReadXwdFile(const std::filesystem::path& path) {
    XwdImage image;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file that cannot be opened reads as empty and so is refused here too.
    if (bytes.size() < kHeaderWords * 4) {
        image.error = "file missing or shorter than an XWD header";
        return image;
    }
    std::array<std::uint32_t, kHeaderWords> h{};
    for (std::size_t i = 0; i < kHeaderWords; ++i) {
        h[i] = BigEndian32(bytes, i * 4);
    }
    const std::uint32_t headerSize = h[0], format = h[2], width = h[4], height = h[5], byteOrder = h[7];
    const std::uint32_t bitsPerPixel = h[11], bytesPerLine = h[12], redMask = h[14], greenMask = h[15],
                        blueMask = h[16], colorCount = h[19];
    if (h[1] != 7 || format != 2 || (bitsPerPixel != 32 && bitsPerPixel != 24) || width == 0 || height == 0) {
        image.error = "not a true-colour ZPixmap XWD file";
        return image;
    }
    // Pixel rows start after the header and colorCount colour entries of 12 bytes each; with
    // headerSize 100 and 256 colours they start at byte 3172.
    const std::size_t dataStart = headerSize + static_cast<std::size_t>(colorCount) * 12;
    // Requires height full strides of bytesPerLine after dataStart, so a file cut short inside the
    // pixel area is refused before any pixel is read.
    if (dataStart + static_cast<std::size_t>(bytesPerLine) * height > bytes.size()) {
        image.error = "XWD image data is truncated";
        return image;
    }
    const std::size_t pixelBytes = bitsPerPixel / 8;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.pixels.resize(static_cast<std::size_t>(width) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::size_t at = dataStart + static_cast<std::size_t>(y) * bytesPerLine + x * pixelBytes;
            std::uint32_t pixel = 0;
            for (std::size_t b = 0; b < pixelBytes; ++b) {
                const std::uint32_t byte = static_cast<unsigned char>(bytes[at + b]);
                // byteOrder 0 puts the first byte in the lowest bits, otherwise the first byte is
                // the highest; 24-bit pixels combine only three bytes before the masks apply.
                pixel |= byteOrder == 0 ? byte << (8 * b) : byte << (8 * (pixelBytes - 1 - b));
            }
            image.pixels[static_cast<std::size_t>(y) * width + x] =
                Rgb{Component(pixel, redMask), Component(pixel, greenMask), Component(pixel, blueMask)};
        }
    }
    return image;
}

bool WritePngFile(const std::filesystem::path& path, int width, int height, const std::vector<Rgb>& pixels) {
    // A size that does not match the pixel count is refused, so the loops below never index past
    // pixels.
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<std::size_t>(width) * height) {
        return false;
    }
    std::string raw;
    raw.reserve(static_cast<std::size_t>(height) * (1 + static_cast<std::size_t>(width) * 3));
    for (int y = 0; y < height; ++y) {
        raw.push_back(0);  // no filter
        for (int x = 0; x < width; ++x) {
            const Rgb& p = pixels[static_cast<std::size_t>(y) * width + x];
            raw.push_back(static_cast<char>(p.r));
            raw.push_back(static_cast<char>(p.g));
            raw.push_back(static_cast<char>(p.b));
        }
    }
    // zlib stream of stored deflate blocks.
    std::string zlib = {0x78, 0x01};
    // The header bytes above, 0x78 0x01, form a multiple of 31 as zlib requires (30721 = 31 ×
    // 991). Below is the Adler-32 of the uncompressed bytes, which the stream ends with; 65521 is
    // the largest prime below 65536.
    std::uint32_t a = 1, b = 0;
    for (const char c : raw) {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    // Splits raw into stored blocks of at most 65535 bytes, the largest length a stored block can
    // hold; 70000 bytes become a block of 65535 and a last one of 4465.
    for (std::size_t offset = 0; offset < raw.size() || offset == 0; offset += 65535) {
        const std::size_t size = std::min<std::size_t>(65535, raw.size() - offset);
        const bool last = offset + size >= raw.size();
        // Bit 0 of this byte marks the final block and the type bits stay 00 for stored; LEN
        // follows little-endian, then its ones' complement.
        zlib.push_back(last ? 1 : 0);
        zlib.push_back(static_cast<char>(size & 0xff));
        zlib.push_back(static_cast<char>(size >> 8));
        zlib.push_back(static_cast<char>(~size & 0xff));
        zlib.push_back(static_cast<char>((~size >> 8) & 0xff));
        zlib.append(raw, offset, size);
        if (last) {
            break;
        }
    }
    // The Adler-32 trailer is big-endian, with the b sum in the high half.
    PutBigEndian32(zlib, (b << 16) | a);

    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    PutBigEndian32(header, static_cast<std::uint32_t>(width));
    PutBigEndian32(header, static_cast<std::uint32_t>(height));
    header += std::string{8, 2, 0, 0, 0};  // 8-bit RGB, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", zlib);
    PutChunk(png, "IEND", "");
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    // False when the file could not be opened or the write failed.
    return static_cast<bool>(out);
}

}  // namespace Gloamvale::Testing
