// kelvo2-extract, run as a program on saved pages.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/extraction/case_pages.h"

namespace kelvo {
namespace {

namespace fs = std::filesystem;

// What one run leaves behind. An exit_code of -1 means that no normal exit was seen, so it matches
// none of the codes the tests expect.
struct ToolRun {
  int exit_code = -1;
  std::string out, err;
};

// Each test gets an empty scratch folder, which holds the pages it writes and the captured output
// of the tool. The process id in its name keeps test processes running side by side apart. The
// destructor removes the folder, so the next test in the same process can use the same path.
class ExtractTool : public testing::Test {
 protected:
  ExtractTool()
      : folder_(fs::temp_directory_path() / ("kelvo2-extract-test-" + std::to_string(getpid()))) {
    fs::create_directories(folder_);
  }
  ~ExtractTool() override { fs::remove_all(folder_); }

  // Binary mode keeps CR LF and bytes such as 0x80 as given. The temporary stream closes at the
  // end of its statement, so the bytes are on disk before Extract starts the tool.
  fs::path Write(const std::string& name, const std::string& bytes) {
    const fs::path path = folder_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  // Runs the tool through the shell, with its two output streams sent to files in folder_. Each
  // call overwrites those files, so they are read into the result before returning. An empty list
  // runs the tool without arguments.
  ToolRun Extract(const std::vector<fs::path>& files) {
    std::string command = std::string(KELVO_BINARY_DIR) + "/bin/kelvo2-extract";
    // The quotes keep a path with spaces as one argument.
    for (const auto& file : files) command += " '" + file.string() + "'";
    command += " >'" + (folder_ / "out").string() + "' 2>'" + (folder_ / "err").string() + "'";
    const int status = std::system(command.c_str());
    ToolRun run;
    // std::system returns a wait status, from which the exit code must be unpacked before it can
    // be compared with 0 or 2.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadBytes(folder_ / "out");
    run.err = ReadBytes(folder_ / "err");
    return run;
  }

  fs::path folder_;
};

fs::path CasePage(const std::string& name) { return CasesFolder() / name / "page.txt"; }
std::string CaseRecords(const std::string& name) {
  return ReadBytes(CasesFolder() / name / "expected.jsonl");
}

TEST_F(ExtractTool, PrintsTheRecordsOfEachCasePage) {
  for (const std::string& name : CaseNames()) {
    const ToolRun run = Extract({CasePage(name)});
    EXPECT_EQ(run.exit_code, 0) << name;
    EXPECT_EQ(run.out, CaseRecords(name)) << name;
    EXPECT_EQ(run.err, "") << name;
  }
}

TEST_F(ExtractTool, FilesShareOneStoreAndEndOfListPagesArePassedOver) {
  const std::string example = ReadBytes(CasePage("worked-example"));
  // A case page behind a line saying there are no orders: the expected output holds no record for
  // it.
  const fs::path end_of_list =
      Write("fin.txt", "Aucune commande\r\n" + ReadBytes(CasePage("cursor-fourteen")));
  const ToolRun run = Extract({CasePage("worked-example"), end_of_list,
                               CasePage("same-number-twice"), CasePage("worked-example")});
  EXPECT_EQ(run.exit_code, 0);
  // Only 48214 of the third page is new; the fourth page repeats the first.
  EXPECT_EQ(
      run.out,
      CaseRecords("worked-example") +
          "{\"reservationNumber\":\"48214\",\"venue\":\"Orvane\",\"showTitle\":\"Dernier\","
          "\"showDate\":\"02/04/2010\",\"showTime\":\"19:00\",\"customerName\":\"BLANC Rose\","
          "\"quantities\":\"1\",\"unitPrices\":\"30\",\"bookingDate\":\"31/03/2010 \","
          "\"bookingTime\":\"16:45\"}\n");
}

TEST_F(ExtractTool, WritesUtf8AndEscapesWhatJsonMust) {
  // A title with a quote, a backslash, a tab, the euro sign and 0x81 (undefined in
  // Windows-1252, kept as U+0081).
  const fs::path page = Write("page.txt",
                              "Heure R\xE9sa \r\n\t7 \"Ti\\tre\"\t\x80\x81\r\nOrvane\r\n"
                              "20/03/2010 20:30 NOM 1 x 10\x80\r\n12/03/2010 14:25\r\n");
  const ToolRun run = Extract({page});
  EXPECT_EQ(run.exit_code, 0);
  EXPECT_EQ(
      run.out,
      "{\"reservationNumber\":\"7\",\"venue\":\"Orvane\",\"showTitle\":\"\\\"Ti\\\\tre\\\"\\u0009"
      "\xE2\x82\xAC\xC2\x81\",\"showDate\":\"20/03/2010\",\"showTime\":\"20:30\",\"customerName\":"
      "\"NOM\",\"quantities\":\"1\",\"unitPrices\":\"10\",\"bookingDate\":\"12/03/2010 \","
      "\"bookingTime\":\"14:25\"}\n");
}

// The first list puts a readable page before the missing one, so records must be held back until
// every file has been read. The others are a directory and no file at all.
TEST_F(ExtractTool, AFileThatCannotBeReadIsAnErrorAndNothingIsPrinted) {
  const fs::path missing = folder_ / "absent.txt";
  for (const auto& files :
       std::vector<std::vector<fs::path>>{{CasePage("worked-example"), missing}, {folder_}, {}}) {
    const ToolRun run = Extract(files);
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err, "");
  }
  const ToolRun run = Extract({CasePage("worked-example"), missing});
  EXPECT_NE(run.err.find("absent.txt"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kelvo
