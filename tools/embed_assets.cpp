// Build-time tool: turns the desktop front-end's build folder into a C++ source file holding every
// file Brotli-compressed under its "/path" key, in ascending key order, with one script-source hash
// ('sha256-<base64>') per JavaScript file, in the same order.
//
//   korvel_embed_assets <front-end folder> <output .cpp> [function name]
//
// The function (embedded_asset_table unless named) returns the table.

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// One file of the folder: the key it is served under and its raw, uncompressed content.
// Compression waits until the table is written, because the original size and the script hash both
// need these bytes.
struct Entry {
  std::string key;
  std::string bytes;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string compress(const std::string& bytes) {
  // Brotli reports 0 when the worst-case size does not fit in size_t, so 0 is not taken as a
  // capacity.
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  // Here size goes in as the buffer's capacity and comes back as the compressed length, which the
  // resize below relies on to drop the unused tail.
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    throw std::runtime_error("compression failed");
  }
  out.resize(size);
  return out;
}

std::string script_hash(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  // The 32 digest bytes become 44 base64 characters plus a terminating zero, so 64 bytes suffice.
  // The returned length leaves out that zero.
  unsigned char encoded[64] = {};
  const int length = EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(length)) + "'";
}

// A string literal of any bytes, every byte escaped, in lines of 32 bytes.
void write_literal(std::ostream& out, const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  out << '"';
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Adjacent literals are joined by the compiler, so the break adds no byte to the data.
    if (i > 0 && i % 32 == 0) out << "\"\n    \"";
    const auto byte = static_cast<unsigned char>(bytes[i]);
    // Byte 0x1f becomes \x1f. A hex escape takes in every hex digit after it, so a plain character
    // such as 'a' could be swallowed; here a backslash or a quote always follows.
    out << "\\x" << digits[byte >> 4] << digits[byte & 15];
  }
  out << '"';
}

std::string escaped_key(const std::string& key) {
  std::string out;
  for (char c : key) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: korvel_embed_assets <front-end folder> <output .cpp> [function name]\n";
    return 2;
  }
  try {
    const fs::path root = argv[1];
    const std::string function = argc == 4 ? argv[3] : "embedded_asset_table";
    std::vector<Entry> entries;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
      if (!item.is_regular_file()) continue;
      // The generic form uses forward slashes on every platform, so js/app.js gets the key
      // /js/app.js on Windows too.
      const std::string relative = fs::relative(item.path(), root).generic_string();
      entries.push_back({"/" + relative, read_file(item.path())});
    }
    // Directory iteration has no specified order. Sorting by byte value gives the ascending table
    // and makes equal input yield equal text, which the comparison before writing depends on.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
    if (entries.empty()) throw std::runtime_error("the front-end folder " + root.string() + " holds no file");

    // The whole source is built in memory first, so a failed compression leaves the existing
    // output untouched.
    std::ostringstream out;
    out << "// Generated from the desktop front-end's build by korvel_embed_assets; not to be edited.\n"
        << "#include \"desktop/context/embedded_assets.hpp\"\n\n"
        << "namespace korvel::desktop::context {\n\nnamespace {\n\n"
        << "using namespace std::string_view_literals;\n\n"
        << "constexpr EmbeddedAsset assets[] = {\n";
    std::vector<std::string> hashes;
    for (const Entry& entry : entries) {
      const std::string compressed = compress(entry.bytes);
      out << "  {\"" << escaped_key(entry.key) << "\",\n    ";
      write_literal(out, compressed);
      // The sv suffix takes the length from the literal, so zero bytes inside the compressed data
      // do not cut it short. The number after it is the uncompressed size.
      out << "sv,\n    " << entry.bytes.size() << "},\n";
      // The hash covers the original bytes, since a browser checks a script after decoding it.
      if (entry.key.ends_with(".js")) hashes.push_back(script_hash(entry.bytes));
    }
    out << "};\n\n";
    // C++ allows no array of zero length, so without scripts an empty span takes the same name and
    // the return statement below fits both cases.
    if (hashes.empty()) {
      out << "constexpr std::span<const ContentSecurityHash> hashes{};\n\n";
    } else {
      out << "constexpr ContentSecurityHash hashes[] = {\n";
      for (const std::string& hash : hashes) {
        out << "  {ContentSecurityHash::Kind::script, \"" << hash << "\"},\n";
      }
      out << "};\n\n";
    }
    out << "}  // namespace\n\n"
        << "EmbeddedAssetTable " << function << "() { return EmbeddedAssetTable(assets, hashes); }\n\n"
        << "}  // namespace korvel::desktop::context\n";

    // Written only when it changed, so that an unchanged front-end compiles nothing again.
    const fs::path output = argv[2];
    const std::string text = out.str();
    if (fs::exists(output) && read_file(output) == text) return 0;
    const fs::path temporary = output.string() + ".tmp";
    {
      // The inner block closes the stream before the rename.
      std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
      file << text;
      if (!file) throw std::runtime_error("cannot write " + temporary.string());
    }
    fs::rename(temporary, output);
  } catch (const std::exception& e) {
    std::cerr << "korvel_embed_assets: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
