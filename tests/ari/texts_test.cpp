// Every Japanese text of the program decodes from code page 932 to the readable text beside it,
// with the byte length the dialogue relies on.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "ari/texts.h"
#include "platform/host_texts.h"

namespace {

// Converts `size` bytes through iconv and returns them as UTF-8. A failure comes back as a marker
// in angle brackets instead of a text, so the caller's comparison fails and prints the reason.
std::string decode_cp932(const char* bytes, std::size_t size) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) return "<no converter>";
  // Large enough for any input: a one-byte half-width katakana becomes three UTF-8 bytes, and so
  // does a two-byte kanji. The 4 bytes of 実験 get 20 bytes of room and use 6.
  std::string out(size * 4 + 4, '\0');
  char* in = const_cast<char*>(bytes);
  char* put = out.data();
  std::size_t in_left = size, out_left = out.size();
  std::size_t result = iconv(cd, &in, &in_left, &put, &out_left);
  iconv_close(cd);
  // A length that cuts a two-byte character in half also ends here, because iconv reports the
  // incomplete sequence as an error.
  if (result == static_cast<std::size_t>(-1)) return "<invalid>";
  // iconv counted `out_left` down as it wrote, so the difference is the size of the text; the
  // unused zero bytes are dropped.
  out.resize(out.size() - out_left);
  return out;
}

struct Case {
  const char* bytes;
  std::size_t length;
  const char* text;
};

TEST(JapaneseTexts, DecodeToTheirTextAndLength) {
  using namespace ari::text;
  using namespace platform::host_text;
  const Case cases[] = {
      {kBanner2.bytes, kBanner2.length, " このプログラムは一連のARIファイルを読み込み、多誘導点の"},
      {kBanner3.bytes, kBanner3.length, " restistionの傾きを同時に求めるためのsas文：＊.sasを作成"},
      {kBanner4.bytes, kBanner4.length, " するものです。 動かす前に下記の3点を確認してください。"},
      {kBanner5.bytes, kBanner5.length, "  1)＊.ariがドライブd:のフォルダ\\data\\mapに存在する。"},
      {kBanner6.bytes, kBanner6.length, "  2)それぞれのCLが手入力できる。"},
      {kBanner7.bytes, kBanner7.length, "  3)最短CLの実験は最後に入力。"},
      {kBanner9.bytes, kBanner9.length, " プログラム作成者　医学部6年　葉月樹海"},
      {kCommonPartPrompt.bytes, kCommonPartPrompt.length, "実験名の共通部分を入力して下さい。"},
      {kCountPrompt.bytes, kCountPrompt.length, "実験の回数を入力して下さい。"},
      {kCountTooLarge.bytes, kCountTooLarge.length, "実験の回数は20以下にして下さい。"},
      {kContinuePrompt.bytes, kContinuePrompt.length, "続けますか？(y/n)"},
      {kVariablePartPrompt.bytes, kVariablePartPrompt.length,
       "実験名の可変部(数字）を入力して下さい。"},
      {kFileMissing.bytes, kFileMissing.length, "ファイルが存在しません"},
      {kClPromptHead.bytes, kClPromptHead.length, "実験"},
      {kClPromptTail.bytes, kClPromptTail.length, "のCLを入力して下さい。"},
      {kDoneHead.bytes, kDoneHead.length, "SAS文を"},
      {kDoneTail.bytes, kDoneTail.length, "に出力しました。"},
      {kLookedFor.bytes, kLookedFor.length, "探したファイル: "},
      {kStartedIn.bytes, kStartedIn.length, " (起動したフォルダ: "},
      {kTypedHead.bytes, kTypedHead.length, "入力「"},
      {kNotANumber.bytes, kNotANumber.length,
       "」は数として読めません。半角の数字で入力して下さい。"},
      {kTypedBytes.bytes, kTypedBytes.length, "」("},
      {kTextUnreadable.bytes, kTextUnreadable.length, "バイト)は読めません。"},
      {kWithinBytes.bytes, kWithinBytes.length, "バイト以内で入力して下さい。"},
      {kCutShort.bytes, kCutShort.length, "…"},
      {kRunningJa, sizeof kRunningJa - 1, "実行中"},
      {kPausedJa, sizeof kPausedJa - 1, "一時停止中"},
      {kFinishedJa, sizeof kFinishedJa - 1, "終了"},
      {kExitBeforeJa, sizeof kExitBeforeJa - 1, "ﾌﾟﾛｸﾞﾗﾑは終了しました. 終了ｺｰﾄﾞ = "},
      {kExitAfterJa, sizeof kExitAfterJa - 1, "Tessera を終了しますか?"},
  };
  // Byte counts in the order of `cases`, written out independently of the constants' own lengths.
  // For example 続けますか？(y/n) has six two-byte characters and five one-byte ones: 12 + 5 = 17.
  const std::size_t lengths[] = {56, 56, 55, 53, 32, 30, 38, 34, 28, 32, 17, 39, 22, 4,  22,
                                 7,  16, 16, 20, 6,  52, 3,  21, 28, 2,  6,  10, 4,  34, 23};
  // The loop indexes both arrays with `i`, so a row added to only one of them has to stop the test
  // here.
  ASSERT_EQ(std::size(cases), std::size(lengths));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(decode_cp932(c.bytes, c.length), c.text);
    EXPECT_EQ(c.length, lengths[i]) << c.text;
    // The terminator must stand exactly at the stated length, with no zero byte inside the text.
    EXPECT_EQ(std::strlen(c.bytes), c.length) << c.text;
  }
  EXPECT_EQ(std::string(kBannerRule.bytes, kBannerRule.length), std::string(55, '+'));
}

}  // namespace
