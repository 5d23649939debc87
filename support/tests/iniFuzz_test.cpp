// Runs the INI fuzz target over its seeds and a fixed number of their mutations, in every mode.
#include <gtest/gtest.h>

#include "support/tests/fuzz/iniFuzzTarget.cpp"
#include "tests/common/fuzz_driver.h"

namespace {

TEST(IniFuzz, SeededMutationsInEveryMode) {
  const std::vector<std::string> files = {
      "; comment\n[settings]\nkey=value\ncount = 3 ; not a comment\n\n[Other]\nx=1\nbare line\n",
      "lead=1\n[@$tmp_topic$@]\n@$tmp_key$@00003=kept\n[T]\nk=v\nk=w\n[t]\nk=z\n",
      "[A]\r\nk=1\r\nRoom=[B12]\r\n[B]\r\ny=2",
      "[Unit]\nName = alpha    # comment\nLong Key = x y\n#note\n",
      "",
      "no topic at all\nk=v",
      // A file's own key spelled like a numbered line's in other letter case, between bare lines.
      "[T]\nfirst\n@$TMP_KEY$@00001=mine\nsecond\nthird\n",
      // The key the target puts, already there: the one it would clear first.
      "[FzNewTopic]\nfzkey=old\n",
      // The target's topic already there by the bracketed name of a line with text before it, in other blanks.
      "x [ FzNewTopic ]\nk=v\n",
  };
  std::vector<fuzzdriver::Bytes> seeds;
  for (uint8_t mode = 0; mode < 14; ++mode)
    for (const std::string& f : files) {
      fuzzdriver::Bytes b = fuzzdriver::FromText(f);
      b.insert(b.begin(), mode);
      seeds.push_back(b);
    }
  const std::vector<std::string> tokens = {"[", "]", "=", "\n", "\r\n", ";", "#", " ", "\t", PROFILE_TMP_KEY,
                                           "[" + std::string(PROFILE_TMP_TOPIC) + "]", "FzNewTopic", "fzkey"};
  fuzzdriver::Run(&FuzzIniFile, seeds, tokens, 6000, 20240611, "ini");
}

}  // namespace
