// dosfile.cpp - files with DOS names, read whole at open and served from memory.
//
// A name is resolved against the data directory (--data): "\" and "/" separate components,
// each matched case-insensitively (an exact match first, else the first match in byte order);
// "." stays, ".." never climbs above the data directory, a drive prefix "C:" is ignored.
// Text mode drops a CR before an LF and ends at Ctrl-Z; positions then count the text read.
// A program's own files sit in the folder named after it inside the data directory ("demo2\"):
// a name is resolved there first, and in the data directory itself when that folder lacks it,
// so the two programs share one data directory and each still finds its own "music.dat".
// A file served from memory (dos_serve_memory_file) answers to its name before the directory is
// searched, so a tool can hand the readers bytes without writing them to disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>

#include "machine.h"

struct pc_file {
  std::vector<uint8_t> data;
  size_t pos = 0;
  bool eof = false;
  bool read_failed = false;  // the read from disk failed after data: reading past it is an error
  bool error = false;        // the error indicator (pc_ferror)
};

namespace pc {
namespace {

namespace fs = std::filesystem;

// The casts matter: tolower is undefined for a negative char, which bytes above 0x7F can be.
bool same_name(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++)
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

// Walks the name one component at a time, keeping the directories passed on a stack. The result
// may be a directory, so callers check the file type themselves.
std::optional<fs::path> resolve_in(const fs::path& dir, const char* dos_name) {
  std::string name = dos_name ? dos_name : "";
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    name = name.substr(2);
  std::vector<std::string> parts;
  std::string part;
  for (char c : name) {
    if (c == '\\' || c == '/') {
      // Empty components are skipped, so leading, doubled and trailing separators have no effect.
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  if (parts.empty()) return std::nullopt;
  // The bottom entry is dir itself and is never popped, which is what holds ".." inside it.
  std::vector<fs::path> stack{dir};
  for (const std::string& p : parts) {
    if (p == ".") continue;
    if (p == "..") {
      if (stack.size() > 1) stack.pop_back();
      continue;
    }
    const fs::path& here = stack.back();
    std::error_code ec;
    if (!fs::is_directory(here, ec)) return std::nullopt;
    // An exact match wins and saves the directory scan.
    if (fs::exists(here / p, ec)) {
      stack.push_back(here / p);
      continue;
    }
    std::optional<std::string> found;
    // The error_code forms end the loop on an unreadable directory instead of throwing.
    for (fs::directory_iterator it(here, ec), end; !ec && it != end; it.increment(ec)) {
      std::string entry = it->path().filename().string();
      // Keeping the smallest name makes the choice independent of listing order: of "Data.bin" and
      // "DATA.BIN", "data.bin" finds "DATA.BIN".
      if (same_name(entry, p) && (!found || entry < *found)) found = entry;
    }
    if (!found) return std::nullopt;
    stack.push_back(here / *found);
  }
  return stack.back();
}

// A DOS name as the memory files are keyed: drive dropped, components lower-case and joined by
// "/", "." dropped, ".." never above the top. Empty when nothing names a file.
std::string memory_key(const std::string& dos_name) {
  std::string name = dos_name;
  if (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':')
    name = name.substr(2);
  std::vector<std::string> parts;
  std::string part;
  // Closes one component. "C:\Maps\..\E1.DAT" pushes "maps", pops it at "..", and ends as
  // "e1.dat".
  auto flush = [&] {
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (char c : name) {
    if (c == '\\' || c == '/')
      flush();
    else
      part += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // The last component has no separator after it, so it is closed here.
  flush();
  std::string key;
  for (const std::string& p : parts) key += (key.empty() ? "" : "/") + p;
  return key;
}

// Returned by reference, so callers change the one list that lives for the whole run.
std::vector<std::pair<std::string, std::vector<uint8_t>>>& memory_files() {
  static std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  return files;
}

fs::path data_dir_path() {
  const std::string& data = machine().opt.data_dir;
  return data.empty() ? fs::path(".") : fs::path(data);
}

// A regular file of that DOS name in dir.
bool holds_file(const fs::path& dir, const char* dos_name) {
  std::optional<fs::path> path = resolve_in(dir, dos_name);
  std::error_code ec;
  return path && fs::is_regular_file(*path, ec);
}

// The program's own copy of a file (in its folder in the data directory), else the shared one.
// Whatever the program's folder holds under that name shadows the shared file, a damaged or
// unreadable one too: it fails as it is, rather than giving way to another program's file.
std::optional<fs::path> resolve_data_file(const char* dos_name) {
  const fs::path data = data_dir_path();
  const std::string& program = machine().program;
  if (!program.empty()) {
    const std::optional<fs::path> own_dir = resolve_in(data, program.c_str());
    std::error_code ec;
    if (own_dir && fs::is_directory(*own_dir, ec)) {
      std::optional<fs::path> own = resolve_in(*own_dir, dos_name);
      // The entry itself: a link that leads nowhere or round in a loop shadows as well.
      if (own && fs::exists(fs::symlink_status(*own, ec))) return own;
    }
  }
  return resolve_in(data, dos_name);
}

// The loading's fault with a file: its DOS name, why, and the folder it was found in (for a
// file that is not there, none: the data directory is named).
void note_fault(LoadFault::Kind kind, const char* dos_name, std::string reason,
                const fs::path& found = {}) {
  LoadFault& f = machine().load_fault;
  f = LoadFault{};
  f.kind = kind;
  f.file = dos_name ? dos_name : "";
  f.reason = std::move(reason);
  if (found.empty()) return;
  // The folder the name is relative to: the file's own, less the folders the name goes through.
  fs::path folder = found.parent_path();
  const std::string key = memory_key(f.file);
  for (char c : key)
    if (c == '/') folder = folder.parent_path();
  f.folder = folder.string();
}

// A file opened: what an earlier file's fault said no longer ends the loading.
void forget_file_fault() {
  LoadFault& f = machine().load_fault;
  if (f.kind == LoadFault::Kind::missing || f.kind == LoadFault::Kind::file) f = LoadFault{};
}

const char* not_regular(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "not a regular file (a FIFO)";
  if (S_ISSOCK(mode)) return "not a regular file (a socket)";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "not a regular file (a device)";
  return "not a regular file";
}

std::string cannot_read(int error) { return std::string("cannot read: ") + std::strerror(error); }

// The bytes of a regular file in the data directory. false when there is none to read (the load
// fault says why). *read_error is the OS's error number when reading failed part way: *raw then
// holds what was read before it, as a DOS read returns the bytes it got and the error.
bool read_disk_file(const char* dos_name, std::vector<uint8_t>* raw, int* read_error) {
  *read_error = 0;
  std::optional<fs::path> path = resolve_data_file(dos_name);
  if (!path) {
    note_fault(LoadFault::Kind::missing, dos_name, "");
    return false;
  }
  // Not blocking: a FIFO in the file's place opens at once and is refused by its type.
  const int fd = ::open(path->c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    note_fault(LoadFault::Kind::file, dos_name, cannot_read(errno), *path);
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    note_fault(LoadFault::Kind::file, dos_name, cannot_read(error), *path);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    note_fault(LoadFault::Kind::file, dos_name, not_regular(st.st_mode), *path);
    return false;
  }
  // To the end of the file, whatever its size said: a file that grows or shrinks meanwhile is
  // read as it is.
  constexpr size_t kChunk = 1 << 16;
  raw->clear();
  raw->reserve(st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0);
  for (;;) {
    const size_t have = raw->size();
    raw->resize(have + kChunk);
    const ssize_t n = ::read(fd, raw->data() + have, kChunk);
    const int error = errno;
    raw->resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0) continue;
    if (n < 0 && error == EINTR) continue;
    if (n < 0) *read_error = error;
    break;
  }
  ::close(fd);
  if (*read_error) note_fault(LoadFault::Kind::file, dos_name, cannot_read(*read_error), *path);
  return true;
}

// The file's bytes, as text or as they are; false when it cannot be opened. *read_error as for
// read_disk_file.
bool read_file(const char* dos_name, bool text, std::vector<uint8_t>* out, int* read_error) {
  std::vector<uint8_t> raw;
  *read_error = 0;
  const std::string key = memory_key(dos_name ? dos_name : "");
  auto& files = memory_files();
  auto served = std::find_if(files.begin(), files.end(),
                             [&](const auto& f) { return !key.empty() && f.first == key; });
  if (served != files.end())
    raw = served->second;
  else if (!read_disk_file(dos_name, &raw, read_error))
    return false;
  if (!*read_error) forget_file_fault();
  if (!text) {
    *out = std::move(raw);
    return true;
  }
  // The text ends at the first Ctrl-Z; each CR that stands before an LF is dropped.
  const uint8_t* p = raw.data();
  const uint8_t* ctrl_z =
      raw.empty() ? nullptr : static_cast<const uint8_t*>(std::memchr(p, 0x1A, raw.size()));
  const uint8_t* end = ctrl_z ? ctrl_z : p + raw.size();
  out->clear();
  out->reserve(static_cast<size_t>(end - p));
  while (p < end) {
    const uint8_t* cr =
        static_cast<const uint8_t*>(std::memchr(p, '\r', static_cast<size_t>(end - p)));
    const uint8_t* stop = cr ? cr : end;
    out->insert(out->end(), p, stop);
    if (!cr) break;
    if (cr + 1 >= end || cr[1] != '\n') out->push_back('\r');
    p = cr + 1;
  }
  return true;
}

}  // namespace

std::string data_dir_beside_executable(const char* argv0, const char* marker, bool* installed) {
  if (installed) *installed = false;
  if (!marker || holds_file(".", marker)) return "";
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) {
    if (!argv0 || !std::strchr(argv0, '/')) return "";
    exe = fs::absolute(argv0, ec);
    if (ec) return "";
  }
  // A build tree keeps the assets in data/ beside the programs; an install (PREFIX/bin) in
  // PREFIX/share/morvalen.
  const fs::path beside = exe.parent_path() / "data";
  if (holds_file(beside, marker)) return beside.lexically_normal().string();
  const fs::path shared = exe.parent_path().parent_path() / "share" / "morvalen";
  if (exe.parent_path().filename() != "bin" || !holds_file(shared, marker)) return "";
  if (installed) *installed = true;
  return shared.lexically_normal().string();
}

std::string data_dir_shown(const std::string& data_dir) {
  std::error_code ec;
  fs::path p = fs::absolute(data_dir.empty() ? fs::path(".") : fs::path(data_dir), ec);
  if (ec) return data_dir.empty() ? "the working directory" : data_dir;
  std::string s = p.lexically_normal().string();
  // Normalising keeps a trailing slash, so "data/" would show one; the length test leaves the root
  // "/" whole.
  if (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// The bytes are copied, so the caller may release its buffer afterwards. Serving a name with the
// same key again replaces the earlier content.
bool dos_serve_memory_file(const std::string& dos_name, const uint8_t* data, size_t size) {
  const std::string key = memory_key(dos_name);
  if (key.empty()) return false;
  auto& files = memory_files();
  auto it = std::find_if(files.begin(), files.end(), [&](const auto& f) { return f.first == key; });
  if (it == files.end()) it = files.insert(files.end(), {key, {}});
  it->second.assign(data, data + size);
  return true;
}

void dos_forget_memory_files() { memory_files().clear(); }

void dos_close_files(Machine& m) {
  for (pc_file* f : m.rt.open_files) delete f;
  m.rt.open_files.clear();
}

}  // namespace pc

using namespace pc;

pc_file* pc_fopen(const char* dos_name, const char* mode) {
  call_begin();
  if (!mode) return nullptr;
  std::string m = mode;
  bool text;
  if (m == "r" || m == "rt")
    text = true;
  else if (m == "rb")
    text = false;
  else
    return nullptr;  // read modes only
  auto* f = new pc_file;
  int read_error = 0;
  if (!read_file(dos_name, text, &f->data, &read_error)) {
    delete f;
    return nullptr;
  }
  f->read_failed = read_error != 0;
  machine().rt.open_files.push_back(f);
  return f;
}

int pc_fclose(pc_file* f) {
  if (!f) return EOF;
  if (Machine* m = machine_if_any()) {
    auto& open = m->rt.open_files;
    open.erase(std::remove(open.begin(), open.end(), f), open.end());
  }
  delete f;
  return 0;
}

namespace {

// A read that reaches the end of the bytes held: the file's end, or where the disk read failed.
void end_of_data(pc_file* f) {
  if (f->read_failed)
    f->error = true;
  else
    f->eof = true;
}

}  // namespace

size_t pc_fread(void* dst, size_t size, size_t count, pc_file* f) {
  if (!f || size == 0 || count == 0) return 0;
  size_t avail = f->pos < f->data.size() ? f->data.size() - f->pos : 0;
  size_t items = std::min(count, avail / size);
  size_t bytes = items * size;
  if (items < count) {  // a partial last item is read too, as fread does
    bytes = avail;
    end_of_data(f);
  }
  if (bytes) std::memcpy(dst, f->data.data() + f->pos, bytes);
  f->pos += bytes;
  return items;
}

int pc_fgetc(pc_file* f) {
  if (!f) return EOF;
  if (f->pos >= f->data.size()) {
    end_of_data(f);
    return EOF;
  }
  return f->data[f->pos++];
}

char* pc_fgets(char* dst, int size, pc_file* f) {
  if (!f || !dst || size <= 0) return nullptr;
  int n = 0;
  // One place is kept for the terminator, and a newline that ends the line is stored too.
  while (n < size - 1) {
    int c = pc_fgetc(f);
    if (c == EOF) break;
    dst[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  // Nothing read means end of file, and dst stays untouched. With size 1 there was no room to
  // read, so the result is an empty string.
  if (n == 0 && size > 1) return nullptr;
  dst[n] = '\0';
  return dst;
}

int pc_fseek(pc_file* f, long offset, int whence) {
  if (!f) return -1;
  long base;
  if (whence == SEEK_SET)
    base = 0;
  else if (whence == SEEK_CUR)
    base = static_cast<long>(f->pos);
  else if (whence == SEEK_END)
    base = static_cast<long>(f->data.size());
  else
    return -1;
  // A target before the start is refused with the position unchanged, such as offset -5 from
  // position 3; one past the end is accepted.
  if (offset < 0 && -offset > base) return -1;
  f->pos = static_cast<size_t>(base + offset);
  f->eof = false;
  return 0;
}

long pc_ftell(pc_file* f) { return f ? static_cast<long>(f->pos) : -1L; }

int pc_feof(pc_file* f) { return f && f->eof ? 1 : 0; }

int pc_ferror(pc_file* f) { return !f || f->error ? 1 : 0; }

bool pc_read_whole_file(const char* dos_name, bool text_mode, uint8_t** data, uint32_t* size) {
  call_begin();
  std::vector<uint8_t> v;
  int read_error = 0;
  if (!data || !size || !read_file(dos_name, text_mode, &v, &read_error) || read_error != 0 ||
      v.size() > 0xFFFFFFFFu)
    return false;
  uint8_t* p = static_cast<uint8_t*>(std::malloc(v.empty() ? 1 : v.size()));
  if (!p) return false;
  if (!v.empty()) std::memcpy(p, v.data(), v.size());
  *data = p;
  *size = static_cast<uint32_t>(v.size());
  return true;
}

void pc_free_file_data(uint8_t* data) { std::free(data); }

void pc_note_refusal(const char* dos_name, const char* fmt, ...) {
  // The DOS layer's own fault with the file (a failed read) is the cause: it stays.
  const LoadFault& f = machine().load_fault;
  if (f.kind == LoadFault::Kind::file && f.file == (dos_name ? dos_name : "")) return;
  char reason[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(reason, sizeof reason, fmt, ap);
  va_end(ap);
  const std::optional<fs::path> found = resolve_data_file(dos_name);
  note_fault(LoadFault::Kind::file, dos_name, reason, found ? *found : fs::path());
}
