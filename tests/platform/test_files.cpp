// Files with DOS names in the data directory.
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "platform_test.h"

namespace {

using namespace platform_test;

// Builds a small directory tree on the host, points the machine at it and checks what the
// DOS-style file calls find and return there. SetUp writes the three files before each test and
// then resets the machine with that directory as its data option. The tests read either through a
// handle, from pc_fopen to pc_fclose, or in one go with pc_read_whole_file, whose buffer goes back
// through pc_free_file_data. The contents mix CR, LF and Ctrl-Z, so that binary and text reads
// give different results.
class DosFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = temp_dir("data");
    std::filesystem::create_directories(dir_ / "Pics" / "Anim");
    // The Ctrl-Z sits before the last byte and a CR LF pair before that, so a read that treated
    // the file as text would return fewer than six bytes.
    write_text(dir_ / "MUSIC.DAT", std::string("\x01\x02\r\n\x1a\x03", 6));
    write_text(dir_ / "Pics" / "Anim" / "a07.PCX", "frame seven");
    write_text(dir_ / "notes.txt", "one\r\ntwo\rthree\r\n\x1aignored");
    std::string data = "--data=" + dir_.string();
    ASSERT_TRUE(fresh({data}));
  }
  std::filesystem::path dir_;
};

TEST_F(DosFiles, NamesResolveCaseInsensitivelyWithBackslashes) {
  // The spellings vary the case, a leading backslash, the drive letter, the slash direction and
  // the dot parts; every one has to reach Pics/Anim/a07.PCX.
  for (const char* name :
       {"pics\\anim\\A07.pcx", "PICS\\ANIM\\a07.PCX", "\\Pics\\Anim\\a07.PCX",
        "C:\\PICS\\ANIM\\A07.PCX", "pics/anim/a07.pcx", "pics\\.\\anim\\..\\anim\\a07.pcx"}) {
    SCOPED_TRACE(name);
    pc_file* f = pc_fopen(name, "rb");
    ASSERT_NE(f, nullptr);
    char buf[32] = {};
    // The request for 32 bytes meets a file of 11, so the count is short and the end-of-file mark
    // is set. The zeroed buffer ends the string for the next check.
    EXPECT_EQ(pc_fread(buf, 1, sizeof buf, f), 11u);
    EXPECT_STREQ(buf, "frame seven");
    EXPECT_TRUE(pc_feof(f));
    pc_fclose(f);
  }
}

TEST_F(DosFiles, WhatDoesNotOpen) {
  // Directories, missing names, an empty name and a file used as a directory all give null.
  for (const char* name : {"pics", "pics\\anim", "nosuch.pcx", "pics\\nosuch\\a07.pcx", "",
                           "music.dat\\x", "..\\..\\etc\\passwd"})
    EXPECT_EQ(pc_fopen(name, "rb"), nullptr) << name;
  // The file exists, so only the mode can be the reason for the null.
  for (const char* mode : {"w", "wb", "r+", "a", ""})
    EXPECT_EQ(pc_fopen("music.dat", mode), nullptr) << mode;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_FALSE(pc_read_whole_file("pics", false, &data, &size));
}

TEST_F(DosFiles, DotDotStopsAtTheDataDirectory) {
  // Both steps up stay at the data directory, so the name comes down to music.dat.
  pc_file* f = pc_fopen("..\\..\\music.dat", "rb");
  ASSERT_NE(f, nullptr);
  pc_fclose(f);
}

TEST_F(DosFiles, BinaryReadsEveryByte) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(pc_read_whole_file("Music.Dat", false, &data, &size));
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::memcmp(data, "\x01\x02\r\n\x1a\x03", 6), 0);
  pc_free_file_data(data);
}

TEST_F(DosFiles, TextModeDropsCrBeforeLfAndEndsAtCtrlZ) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  ASSERT_TRUE(pc_read_whole_file("NOTES.TXT", true, &data, &size));
  // The CR after "two" has no LF behind it and stays; the bytes from Ctrl-Z on are gone.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "one\ntwo\rthree\n");
  pc_free_file_data(data);
  pc_file* f = pc_fopen("notes.txt", "r");
  ASSERT_NE(f, nullptr);
  char line[16];
  ASSERT_NE(pc_fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "one\n");
  // A lone CR does not end a line, so this call reads on to the LF after "three".
  ASSERT_NE(pc_fgets(line, sizeof line, f), nullptr);
  EXPECT_STREQ(line, "two\rthree\n");
  EXPECT_EQ(pc_fgets(line, sizeof line, f), nullptr);
  EXPECT_TRUE(pc_feof(f));
  pc_fclose(f);
}

// A file served from memory reads as the same bytes on disk would, in both modes, and answers to
// its name as a disk file does; it shadows a disk file of that name until forgotten.
TEST_F(DosFiles, MemoryFilesReadAsDiskFilesDo) {
  struct Case {
    std::string raw, text;
  };
  // Only a CR directly before an LF goes: "\r\r\n" keeps its first CR, and the CR before a Ctrl-Z
  // stays. The last case needs explicit lengths because its nul would cut the literal short; its 7
  // raw bytes become 6.
  const Case cases[] = {
      {"", ""},
      {"a\r\nb", "a\nb"},
      {"\r\n\r\n", "\n\n"},
      {"\r\r\n", "\r\n"},
      {"end\r", "end\r"},
      {"cr\r\x1a\n", "cr\r"},
      {"\x1a\r\n", ""},
      {std::string("nul\0\r\nx", 7), std::string("nul\0\nx", 6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.raw));
    write_text(dir_ / "disk.txt", c.raw);
    // Every pass serves the same name again, so the new contents must replace those of the pass
    // before.
    ASSERT_TRUE(pc::dos_serve_memory_file(
        "Sub\\MEM.TXT", reinterpret_cast<const uint8_t*>(c.raw.data()), c.raw.size()));
    for (bool text : {false, true}) {
      uint8_t* disk = nullptr;
      uint8_t* mem = nullptr;
      uint32_t disk_size = 0, mem_size = 0;
      ASSERT_TRUE(pc_read_whole_file("DISK.TXT", text, &disk, &disk_size));
      ASSERT_TRUE(pc_read_whole_file("c:\\sub\\.\\mem.txt", text, &mem, &mem_size));
      const std::string want = text ? c.text : c.raw;
      EXPECT_EQ(std::string(reinterpret_cast<char*>(disk), disk_size), want);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(mem), mem_size), want);
      pc_free_file_data(disk);
      pc_free_file_data(mem);
    }
  }
  ASSERT_TRUE(pc::dos_serve_memory_file("notes.txt", reinterpret_cast<const uint8_t*>("mine"), 4));
  pc_file* f = pc_fopen("NOTES.TXT", "rb");
  ASSERT_NE(f, nullptr);
  char buf[8] = {};
  EXPECT_EQ(pc_fread(buf, 1, sizeof buf, f), 4u);
  EXPECT_STREQ(buf, "mine");
  pc_fclose(f);
  EXPECT_FALSE(pc::dos_serve_memory_file("\\", nullptr, 0));  // names no file
  pc::dos_forget_memory_files();
  // No disk file lies behind this name, so it stops opening, while notes.txt below shows its disk
  // contents again.
  EXPECT_EQ(pc_fopen("sub\\mem.txt", "rb"), nullptr);
  f = pc_fopen("notes.txt", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pc_fread(buf, 1, 3, f), 3u);
  EXPECT_EQ(std::string(buf, 3), "one");
  pc_fclose(f);
}

TEST_F(DosFiles, SeekTellAndShortReads) {
  pc_file* f = pc_fopen("music.dat", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pc_fseek(f, 0, SEEK_END), 0);
  EXPECT_EQ(pc_ftell(f), 6);
  EXPECT_EQ(pc_fgetc(f), EOF);
  // Moves from 6 back to 4 and clears the end-of-file mark that the failed pc_fgetc left.
  EXPECT_EQ(pc_fseek(f, -2, SEEK_CUR), 0);
  EXPECT_FALSE(pc_feof(f));
  uint16_t words[2] = {0, 0};
  EXPECT_EQ(pc_fread(words, 2, 2, f), 1u);  // one whole item; the short one is not counted
  // The last two bytes, 1A and 03, read as a little-endian word.
  EXPECT_EQ(words[0], 0x031A);
  EXPECT_TRUE(pc_feof(f));
  // Seven back from the end of a six-byte file would be position -1.
  EXPECT_EQ(pc_fseek(f, -7, SEEK_END), -1);
  EXPECT_EQ(pc_fseek(f, 1, 99), -1);
  EXPECT_EQ(pc_fseek(f, 1, SEEK_SET), 0);
  EXPECT_EQ(pc_fgetc(f), 0x02);
  EXPECT_EQ(pc_ferror(f), 0);
  EXPECT_EQ(pc_fclose(f), 0);
  EXPECT_EQ(pc_fclose(nullptr), EOF);
}

// The line reader writes at most size bytes, the last of them the terminating zero, whatever
// the lines: into a buffer of exactly that size (seen by the sanitizers) and into one with a
// guard byte after it (seen here).
TEST_F(DosFiles, TheLineReaderStopsAtItsBufferEnd) {
  const std::string text = "one\ntwo\rthree\n";  // notes.txt read as text
  for (int size = 1; size <= 8; ++size) {
    SCOPED_TRACE("a buffer of " + std::to_string(size));
    pc_file* f = pc_fopen("notes.txt", "r");
    ASSERT_NE(f, nullptr);
    std::vector<char> guarded(static_cast<size_t>(size) + 1, '#');
    std::unique_ptr<char[]> exact(new char[static_cast<size_t>(size)]);
    if (size == 1) {
      // Room for the zero only: an empty string, nothing read.
      ASSERT_EQ(pc_fgets(guarded.data(), size, f), guarded.data());
      EXPECT_EQ(guarded[0], '\0');
      EXPECT_EQ(pc_fgets(exact.get(), size, f), exact.get());
      EXPECT_EQ(pc_fgetc(f), 'o');
    } else {
      std::string read;
      for (int call = 0; call < 20; ++call) {
        char* const buffer = call % 2 ? exact.get() : guarded.data();
        if (pc_fgets(buffer, size, f) == nullptr) break;
        const std::string piece(buffer);
        EXPECT_LE(piece.size(), static_cast<size_t>(size - 1)) << piece;
        // A piece ends at a line end, at the buffer's room, or at the end of the file.
        EXPECT_TRUE(piece.back() == '\n' || piece.size() == static_cast<size_t>(size - 1) ||
                    read.size() + piece.size() == text.size())
            << piece;
        read += piece;
        ASSERT_EQ(guarded[static_cast<size_t>(size)], '#') << "the byte after the buffer";
      }
      EXPECT_EQ(read, text);
      EXPECT_TRUE(pc_feof(f));
    }
    EXPECT_EQ(guarded[static_cast<size_t>(size)], '#') << "the byte after the buffer";
    pc_fclose(f);
  }
  char line[4];
  EXPECT_EQ(pc_fgets(line, 0, nullptr), nullptr);
}

// A read from disk that fails: the file opens with what was read before the failure (here
// nothing: this process's memory read from address 0 gives the OS's input/output error), a read
// past that sets the error indicator and not the end of file, as a DOS read that fails does; a
// whole-file read fails; the loading's fault says why.
TEST_F(DosFiles, AReadThatFailsSetsTheErrorIndicator) {
  std::filesystem::create_symlink("/proc/self/mem", dir_ / "broken.dat");
  pc_file* f = pc_fopen("BROKEN.DAT", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pc_ferror(f), 0) << "nothing has been read yet";
  char buf[16];
  EXPECT_EQ(pc_fread(buf, 1, sizeof buf, f), 0u);
  EXPECT_EQ(pc_ferror(f), 1);
  EXPECT_EQ(pc_feof(f), 0);
  EXPECT_EQ(pc_fseek(f, 0, SEEK_SET), 0);
  EXPECT_EQ(pc_ferror(f), 1) << "a seek clears the end of file, not the error";
  EXPECT_EQ(pc_fgetc(f), EOF);
  pc_fclose(f);
  EXPECT_EQ(pc::machine().load_fault.reason, "cannot read: Input/output error");
  uint8_t* data = nullptr;
  uint32_t size = 0;
  EXPECT_FALSE(pc_read_whole_file("broken.dat", false, &data, &size));

  // A file read to its end has no error: its end of file is set.
  f = pc_fopen("music.dat", "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(pc_fread(buf, 1, sizeof buf, f), 6u);
  EXPECT_EQ(pc_ferror(f), 0);
  EXPECT_EQ(pc_feof(f), 1);
  pc_fclose(f);
  EXPECT_EQ(pc::machine().load_fault.kind, pc::LoadFault::Kind::none)
      << "a file opened forgets an earlier file's fault";
}

// What a file that does not open leaves as the loading's fault: its DOS name and the reason the
// user is told.
TEST_F(DosFiles, EachFileThatDoesNotOpenLeavesItsReason) {
  namespace fs = std::filesystem;
  fs::create_directory(dir_ / "folder.obj");
  ASSERT_EQ(mkfifo((dir_ / "pipe.dat").c_str(), 0600), 0);
  fs::create_symlink("loop.dat", dir_ / "loop.dat");
  fs::create_symlink("nowhere", dir_ / "dangling.dat");
  struct Case {
    const char* name;
    pc::LoadFault::Kind kind;
    const char* reason;
  };
  const Case cases[] = {
      {"Folder.obj", pc::LoadFault::Kind::file, "a directory"},
      {"pipe.dat", pc::LoadFault::Kind::file, "not a regular file (a FIFO)"},
      {"loop.dat", pc::LoadFault::Kind::file, "cannot read: Too many levels of symbolic links"},
      {"dangling.dat", pc::LoadFault::Kind::file, "cannot read: No such file or directory"},
      {"absent.dat", pc::LoadFault::Kind::missing, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool whole : {false, true}) {
      pc::machine().load_fault = {};
      uint8_t* data = nullptr;
      uint32_t size = 0;
      if (whole)
        EXPECT_FALSE(pc_read_whole_file(c.name, false, &data, &size));
      else
        EXPECT_EQ(pc_fopen(c.name, "rb"), nullptr);
      const pc::LoadFault& f = pc::machine().load_fault;
      EXPECT_EQ(f.kind, c.kind);
      EXPECT_EQ(f.file, c.name);
      EXPECT_EQ(f.reason, c.reason);
    }
  }
  // A reader's own reason for a file it opened; the DOS layer's reason for that file stays.
  pc_note_refusal("model.obj", "too many triangles: %d of at most %d", 700, 606);
  EXPECT_EQ(pc::machine().load_fault.reason, "too many triangles: 700 of at most 606");
  EXPECT_EQ(pc_fopen("pipe.dat", "rb"), nullptr);
  pc_note_refusal("pipe.dat", "empty");
  EXPECT_EQ(pc::machine().load_fault.reason, "not a regular file (a FIFO)");
}

}  // namespace
