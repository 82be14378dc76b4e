/*
 * Writes an archive with libzip into a memory buffer, and edits finished archive bytes to make
 * ones libzip would not write. The editing functions work on their own copy and keep its length,
 * so the offsets recorded in the archive stay valid. They find records by searching for
 * signatures, so an entry's stored bytes must not contain one.
 */
#include "test_support/zip_fixture.hpp"

#include <zip.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

namespace korvel::test {

std::string make_zip(const std::vector<ZipFixtureEntry>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) {
    throw std::runtime_error("zip buffer");
  }
  // The archive takes over one reference to the buffer and drops it in zip_close; this second one
  // keeps the buffer readable afterwards.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    throw std::runtime_error(zip_error_strerror(&error));
  }
  for (const ZipFixtureEntry& entry : entries) {
    // With the last argument 0, libzip neither copies nor frees the content. It reads it during
    // zip_close, so `entries` must stay unchanged until then.
    zip_source_t* content = zip_source_buffer(archive, entry.content.data(), entry.content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, entry.name.c_str(), content, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      throw std::runtime_error(zip_strerror(archive));
    }
    const auto at = static_cast<zip_uint64_t>(index);
    zip_set_file_compression(archive, at, entry.stored ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    if (entry.unix_mode) {
      // The Unix mode sits in the upper 16 bits of the attributes: 0644 (0x1A4) becomes
      // 0x01A40000.
      zip_file_set_external_attributes(archive, at, 0, ZIP_OPSYS_UNIX, *entry.unix_mode << 16);
    }
  }
  if (zip_close(archive) != 0) {
    throw std::runtime_error(zip_strerror(archive));
  }
  std::string bytes;
  if (zip_source_open(buffer) == 0) {
    zip_source_seek(buffer, 0, SEEK_END);
    bytes.resize(static_cast<std::size_t>(zip_source_tell(buffer)));
    zip_source_seek(buffer, 0, SEEK_SET);
    zip_source_read(buffer, bytes.data(), bytes.size());
    zip_source_close(buffer);
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

std::string patch_bytes(std::string bytes, std::string_view from, std::string_view to) {
  if (from.size() != to.size()) {
    throw std::invalid_argument("patch_bytes needs equal lengths");
  }
  for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
    bytes.replace(at, from.size(), to);
  }
  return bytes;
}

namespace {

// Writes little-endian, as zip fields are: 300 (0x12C) becomes 2C 01 00 00. Four bytes must exist
// at `at`.
void put_u32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The offsets of every record that begins with the four-byte signature.
std::vector<std::size_t> records(const std::string& bytes, std::string_view signature) {
  std::vector<std::size_t> found;
  for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
    found.push_back(at);
  }
  return found;
}

}  // namespace

std::string understate_sizes(std::string bytes, std::uint32_t claimed, std::string_view prefix) {
  const auto named = [&](std::size_t name_at) {
    return bytes.compare(name_at, prefix.size(), prefix) == 0;
  };
  // Local header: size at 22, name at 30; central record: size at 24, name at 46.
  for (std::size_t at : records(bytes, std::string_view("PK\x03\x04", 4))) {
    if (named(at + 30)) put_u32(bytes, at + 22, claimed);
  }
  for (std::size_t at : records(bytes, std::string_view("PK\x01\x02", 4))) {
    if (named(at + 46)) put_u32(bytes, at + 24, claimed);
  }
  return bytes;
}

std::string overlap_entries(std::string bytes) {
  // Offset 42 of a central record holds the position of its local header; the first one starts at
  // byte 0.
  for (std::size_t at : records(bytes, std::string_view("PK\x01\x02", 4))) put_u32(bytes, at + 42, 0);
  return bytes;
}

}  // namespace korvel::test
