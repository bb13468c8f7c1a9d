// The music reader's formats and edge cases, and the player's schedule.
#include <gtest/gtest.h>

#include "child_process.h"
#include "demo_data.h"
#include "test_files.h"
#include "frame_test.h"
#include "sonvira.h"

namespace {

struct ev {
  int16_t result;  // music_read_result by its value: -1 end, 0 control, 1 write, 2 delay
  // The zeros are expectations too: the test compares all three fields for each event, so a
  // control event written as {0} demands that the reader clears them.
  uint16_t reg = 0;
  uint8_t value = 0;
  uint16_t delay = 0;
};

struct reader_case {
  const char* name;
  tc::bytes file;
  // 0 and 1 are the two IMF types, 2 is DRO 1.0 and 3 is DRO 2.0.
  int16_t type;
  std::vector<ev> events;  // then -1, twice
};

tc::bytes with_tail(tc::bytes b, const tc::bytes& tail) {
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// Each entry differs from its own index and from the other entries, so a wrong look-up shows:
// entry 127 is 7Fh ^ 55h = 2Ah. A code has seven bits for the index, so entries above 127 cannot
// be reached, yet they must be read past to find the data.
tc::bytes table_255() {
  tc::bytes t(255);
  for (int k = 0; k < 255; ++k) t[k] = static_cast<uint8_t>(k ^ 0x55);
  return t;
}

std::vector<reader_case> reader_cases() {
  return {
      {"imf0_starts_at_offset_0",
       tc::imf_file(0, {{0x00, 0x00, 0}, {0x20, 0x01, 3}}),
       0,
       {{1, 0x00, 0x00, 0}, {1, 0x20, 0x01, 3}}},
      {"imf1_starts_at_offset_2",
       tc::imf_file(1, {{0x20, 0x01, 3}, {0x40, 0x02, 0x1234}}),
       1,
       {{1, 0x20, 0x01, 3}, {1, 0x40, 0x02, 0x1234}}},
      {"imf_odd_length_ends_at_last_whole_event",
       with_tail(tc::imf_file(1, {{0x20, 0x01, 3}, {0x21, 0x02, 4}}), {0xB0, 0x20, 0x01}),
       1,
       {{1, 0x20, 0x01, 3}, {1, 0x21, 0x02, 4}}},
      {"db_without_signature_is_imf1",
       {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'X'},
       1,
       {{1, 'R', 'A', static_cast<uint16_t>('W' + 256 * 'O')}}},
      {"dro1_commands",
       tc::dro1_file({0x20, 0x01, 0x00, 0x04, 0x01, 0xFF, 0xFF, 0x01, 0x10, 0x00,
                      0x02, 0x03, 0x20, 0x07, 0x04, 0x21, 0x08, 0x02, 0x22, 0x09}),
       2,
       {{1, 0x20, 0x01, 0},
        {2, 0, 0, 5},
        {2, 0, 0, 0},  // 01h FFFFh: d + 1 in 16 bits
        {2, 0, 0, 0x11},
        {0},  // bank 0
        {0},  // bank 1
        {1, 0x120, 0x07, 0},
        {0},  // 04h: nothing, the next byte is a command
        {1, 0x121, 0x08, 0},
        {0},
        {1, 0x22, 0x09, 0}}},
      {"dro1_one_byte_hardware_type_data_at_21",
       tc::dro1_file({0x20, 0x05, 0x21, 0x06}, true),
       2,
       {{1, 0x20, 0x05, 0}, {1, 0x21, 0x06, 0}}},
      {"dro1_one_byte_type_with_zero_data_read_from_24",
       tc::dro1_file({0x00, 0x00, 0x00, 0x20, 0x06}, true),
       2,
       {{1, 0x20, 0x06, 0}}},
      {"dro1_cut_16_bit_delay", tc::dro1_file({0x20, 0x01, 0x01, 0x10}), 2, {{1, 0x20, 0x01, 0}}},
      {"dro1_cut_8_bit_delay", tc::dro1_file({0x00}), 2, {}},
      {"dro1_cut_value", tc::dro1_file({0x20}), 2, {}},
      {"dro2_codes",
       tc::dro2_file(0x70, 0x71, {0x20, 0x40, 0x60},
                     {0x00, 0x11, 0x70, 0x04, 0x71, 0x01, 0x71, 0xFF, 0x82, 0x33, 0x01, 0x22}),
       3,
       {{1, 0x20, 0x11, 0},
        {2, 0, 0, 5},
        {2, 0, 0, 512},
        {2, 0, 0, 0},         // long delay FFh: (255 + 1) x 256 in 16 bits
        {1, 0x160, 0x33, 0},  // bit 7: second bank
        {1, 0x40, 0x22, 0}}},
      {"dro2_255_entry_table_read_whole",
       tc::dro2_file(0xFE, 0xFD, table_255(), {0x7F, 0x01, 0xFF, 0x02}),
       3,
       {{1, 127 ^ 0x55, 0x01, 0}, {1, (127 ^ 0x55) + 256, 0x02, 0}}},
      {"dro2_equal_codes_give_short_delays",
       tc::dro2_file(0x50, 0x50, {0x20}, {0x50, 0x02}),
       3,
       {{2, 0, 0, 3}}},
      {"dro2_cut_value", tc::dro2_file(0x70, 0x71, {0x20}, {0x70}), 3, {}},
  };
}

class MusicReader : public FrameTest, public ::testing::WithParamInterface<reader_case> {};

// Reads the listed events one by one from an opened file and then asks for more, since the player
// goes on calling after the last event.
TEST_P(MusicReader, DecodesEventsThenEnds) {
  const reader_case& c = GetParam();
  tc::write_file(data_dir + "/music.dat", c.file);
  music_file mf = {};
  ASSERT_EQ(music_open(&mf, "music.dat"), 1);
  EXPECT_EQ(mf.type, c.type);
  for (size_t i = 0; i < c.events.size(); ++i) {
    // Filled with values that are not expected, so a field the reader leaves alone does not pass
    // for a zero it should have written.
    music_event e = {0xFFFF, 0xEE, 0xFFFF};
    SCOPED_TRACE("event " + std::to_string(i));
    // Fatal, because after one wrong event the later ones would be compared at the wrong place.
    ASSERT_EQ(music_read_event(&mf, &e), c.events[i].result);
    EXPECT_EQ(e.reg, c.events[i].reg);
    EXPECT_EQ(e.value, c.events[i].value);
    EXPECT_EQ(e.delay, c.events[i].delay);
  }
  // Marks that show below whether the reader touched the record at the end.
  music_event e = {0x12, 0x34, 0x56};
  EXPECT_EQ(music_read_event(&mf, &e), MUSIC_END);
  // The end must last: a second call may not read on past the data.
  EXPECT_EQ(music_read_event(&mf, &e), MUSIC_END);
  if (c.type < 2) {
    // IMF leaves the record as it was at the end.
    EXPECT_EQ(e.reg, 0x12);
    EXPECT_EQ(e.delay, 0x56);
  } else {
    // A DRO file clears the delay at the end, where IMF keeps the old one.
    EXPECT_EQ(e.delay, 0);
  }
  music_close(&mf);
  EXPECT_EQ(mf.data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Formats, MusicReader, ::testing::ValuesIn(reader_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

struct open_failure {
  const char* name;
  // Tells a missing file from an empty one; both have no bytes in the table.
  bool present;
  tc::bytes file;
  // The whole expected stdout. Empty means that the reader refuses the file without a message.
  const char* output;
};

tc::bytes dro_head(std::initializer_list<uint8_t> version_and_rest) {
  tc::bytes b = {'D', 'B', 'R', 'A', 'W', 'O', 'P', 'L'};
  for (uint8_t v : version_and_rest) b.push_back(v);
  return b;
}

std::vector<open_failure> open_failures() {
  tc::bytes cut_table = tc::dro2_file(0x70, 0x71, tc::bytes(10, 0x20), {});
  // The file has no commands, so its last ten bytes are the code table, and half of it is cut
  // away.
  cut_table.resize(cut_table.size() - 5);
  tc::bytes cut_dro1 = tc::dro1_file({});
  // Data would start at offset 24 after the long hardware type, so 23 bytes stop one short of it.
  cut_dro1.resize(23);
  tc::bytes cut_dro2 = tc::dro2_file(0x70, 0x71, {}, {});
  cut_dro2.resize(25);
  return {
      {"missing", false, {}, ""},
      {"empty", true, {}, ""},
      {"one_byte", true, {0x00}, ""},
      {"dro1_header_cut_short", true, cut_dro1, ""},
      {"dro2_header_cut_short", true, cut_dro2, ""},
      {"dro2_code_table_cut_short", true, cut_table, ""},
      {"dro2_format_flag", true, tc::dro2_file(0x70, 0x71, {0x20}, {0x00, 0x01}, 1, 0),
       "unsupported DRO 2.0 flags!\n"},
      {"dro2_compression_flag", true, tc::dro2_file(0x70, 0x71, {0x20}, {0x00, 0x01}, 0, 1),
       "unsupported DRO 2.0 flags!\n"},
      {"unknown_version", true, dro_head({0x01, 0x00, 0x00, 0x00, 0, 0, 0, 0}),
       "unsupported DRO version!\n"},
      {"version_cut_short", true, dro_head({0x00, 0x00}), "unsupported DRO version!\n"},
  };
}

class MusicOpenFailure : public FrameTest, public ::testing::WithParamInterface<open_failure> {};

// A refused file gives 0, prints exactly the listed text and leaves no data pointer behind, even
// when the file had been opened and partly read first.
TEST_P(MusicOpenFailure, ReturnsZeroWithItsMessage) {
  const open_failure& c = GetParam();
  if (c.present) tc::write_file(data_dir + "/music.dat", c.file);
  music_file mf = {};
  ::testing::internal::CaptureStdout();
  int16_t r = music_open(&mf, "music.dat");
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r, 0);
  EXPECT_EQ(out, c.output);
  EXPECT_EQ(mf.data, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Files, MusicOpenFailure, ::testing::ValuesIn(open_failures()),
                         [](const auto& info) { return std::string(info.param.name); });

// The schedule: delays are added to next_music_tick, at most one event per tick.
TEST_F(FrameTest, MusicTickPlaysOneEventPerTickOnSchedule) {
  tc::write_file(
      data_dir + "/music.dat",
      tc::imf_file(1, {{0x20, 1, 0}, {0x21, 2, 0}, {0x22, 3, 0}, {0x23, 4, 5}, {0x24, 5, 0}}));
  // music is the global file that music_tick plays from, so the test opens that one and closes it
  // at the end.
  ASSERT_EQ(music_open(&music, "music.dat"), 1);
  const int32_t t = 100;
  tick_count = t;
  // Schedule and clock start equal, so the first event is due at once.
  next_music_tick = t;
  std::vector<int32_t> played;  // ticks on which an event was read
  // The read position is the only sign of an event used here: it moves when music_tick reads one.
  uint32_t pos = music.pos;
  // Ten ticks reach past the last event on t+5, so the end of the file is met several times as
  // well.
  for (int32_t k = t; k < t + 10; ++k) {
    tick_count = k;
    music_tick();
    if (music.pos != pos) played.push_back(k);
    pos = music.pos;
  }
  // Four events with no delay between them take one tick each, t to t+3. The fourth moves the
  // schedule from t to t+5, so t+4 stays empty and the fifth plays on t+5.
  EXPECT_EQ(played, (std::vector<int32_t>{t, t + 1, t + 2, t + 3, t + 5}));
  EXPECT_EQ(next_music_tick, t + 5);  // the last delay (0) stays in the record after the end
  music_close(&music);
}

}  // namespace
