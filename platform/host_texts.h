// The console window host's own texts, in English and in code page 932 for a Japanese system.
#pragma once

#include "platform/console_host.h"

namespace platform {

namespace host_text {
inline constexpr char kRunning[] = "Running";
inline constexpr char kPaused[] = "Paused";
inline constexpr char kFinished[] = "Finished";
// Ends in a space so that the exit code can follow directly. The closing part has no leading
// break, so the code that joins the two must supply one.
inline constexpr char kExitBefore[] = "Program Terminated with exit code ";
inline constexpr char kExitAfter[] = "Exit Window?";

// 実行中
inline constexpr char kRunningJa[] = "\x8E\xC0\x8Ds\x92\x86";
// 一時停止中
inline constexpr char kPausedJa[] = "\x88\xEA\x8E\x9E\x92\xE2\x8E\x7E\x92\x86";
// 終了
inline constexpr char kFinishedJa[] = "\x8FI\x97\xB9";
// ﾌﾟﾛｸﾞﾗﾑは終了しました. 終了ｺｰﾄﾞ =
inline constexpr char kExitBeforeJa[] =
    "\xCC\xDF\xDB\xB8\xDE\xD7\xD1\x82\xCD\x8FI\x97\xB9\x82\xB5\x82\xDC\x82\xB5\x82\xBD. "
    "\x8FI\x97\xB9\xBA\xB0\xC4\xDE = ";
// Tessera を終了しますか?
inline constexpr char kExitAfterJa[] =
    "Tessera \x82\xF0\x8FI\x97\xB9\x82\xB5\x82\xDC\x82\xB7\x82\xA9?";
}  // namespace host_text

// The pointer refers to a constant array that lives as long as the program: the caller must not
// free or change it. Japanese texts are code page 932 bytes, not UTF-8, so they need a display
// call or conversion for that code page.
inline const char* host_text_for(HostText which, bool japanese) {
  using namespace host_text;
  // Without a default label, a compiler that checks enum switches can warn when a new HostText
  // value has no case.
  switch (which) {
    case HostText::kRunning:
      return japanese ? kRunningJa : kRunning;
    case HostText::kPaused:
      return japanese ? kPausedJa : kPaused;
    case HostText::kFinished:
      return japanese ? kFinishedJa : kFinished;
    case HostText::kExitQuestionBefore:
      return japanese ? kExitBeforeJa : kExitBefore;
    case HostText::kExitQuestionAfter:
      return japanese ? kExitAfterJa : kExitAfter;
  }
  // Reached only when `which` matches no case; the result is still not null.
  return "";
}

}  // namespace platform
