// ag_files.cpp - the whole asset set, in memory and on disk.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "assetgen.h"

namespace {

// Gathers the asset set as a list of names and bytes, then stores such a list under a directory.
// assets_build appends pictures, then each model's geometry and material text, then the encoded
// scores, and throws instead of returning a partial list. Names may carry a folder, such as
// demo2/, which assets_write creates before opening the file.
ag_file text_file(const std::string& name, const std::string& text) {
  return ag_file{name, std::vector<uint8_t>(text.begin(), text.end())};
}

}  // namespace

std::vector<ag_file> assets_build(const std::string& music) {
  // Checked before any work: an unknown format would match none of the encodings below and leave
  // the set without a music.dat.
  if (music != "imf0" && music != "imf1" && music != "dro1" && music != "dro2")
    throw std::runtime_error("music format '" + music + "' is not one of imf0, imf1, dro1, dro2");
  std::vector<ag_file> files;
  for (const ag_picture& p : pictures_build()) {
    std::vector<uint8_t> bytes = pcx_encode(p.image, p.palette);
    // The demo's reader takes the file length as a 16-bit number plus one byte.
    if (bytes.size() >= 65535)
      throw std::runtime_error("picture " + p.name + " encodes to " + std::to_string(bytes.size()) +
                               " bytes, 64 KB or more");
    files.push_back(ag_file{p.name, std::move(bytes)});
  }
  struct model {
    const char* name;
    ag_mesh (*make)();
    // Passed to both text writers, so a model's two files agree.
    bool crlf;
  };
  const model models[3] = {
      {"tornimp", model_tornimp, false}, {"dode", model_dode, true}, {"arkku", model_arkku, false}};
  for (const model& m : models) {
    const ag_mesh mesh = m.make();
    // One string serves as the file's name and as the name given to obj_text, so the two cannot
    // drift apart.
    const std::string mtl = std::string(m.name) + ".mtl";
    files.push_back(text_file(std::string(m.name) + ".obj", obj_text(mesh, mtl, m.crlf)));
    files.push_back(text_file(mtl, mtl_text(mesh, m.crlf)));
  }
  const std::pair<std::string, ag_song> scores[2] = {{"", compose_demo1_song()},
                                                     {"demo2/", compose_demo2_song()}};
  for (const auto& [folder, song] : scores) {
    const std::pair<const char*, std::vector<uint8_t>> music_files[4] = {
        {"imf0", imf_encode(song, 0)},
        {"imf1", imf_encode(song, 1)},
        {"dro1", dro1_encode(song)},
        {"dro2", dro2_encode(song)}};
    for (const auto& mf : music_files) {
      files.push_back(ag_file{folder + "music_" + mf.first + ".dat", mf.second});
      // Compares contents, as music is a std::string. With "imf1" the second score yields
      // demo2/music_imf1.dat and the same bytes again as demo2/music.dat.
      if (music == mf.first) files.push_back(ag_file{folder + "music.dat", mf.second});
    }
  }
  return files;
}

void assets_write(const std::string& dir, const std::vector<ag_file>& files) {
  namespace fs = std::filesystem;
  for (const ag_file& f : files) {
    const fs::path path = fs::path(dir) / f.name;
    std::error_code ec;
    // An existing directory is not an error, so files can share a folder.
    fs::create_directories(path.parent_path(), ec);
    if (ec)
      throw std::runtime_error("cannot create directory " + path.parent_path().string() + ": " +
                               ec.message());
    // Binary mode keeps Windows from expanding line feeds, which would damage pictures and music;
    // an existing file is truncated.
    std::FILE* out = std::fopen(path.string().c_str(), "wb");
    if (!out)
      throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
    const size_t n = std::fwrite(f.bytes.data(), 1, f.bytes.size(), out);
    const bool ok = n == f.bytes.size() && std::fclose(out) == 0;
    if (!ok)
      throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  }
}
