// The packaged app as a user meets it: unpacked from the portable archive into
// a directory with a space in its path, and installed from the Debian package.
// Each starts in the e2e session, shows its window and the connection page;
// the installed desktop entry's StartupWMClass is what the window reports.
// install-and-run.sh installs and removes the package around these tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "e2e.h"

namespace lunvor::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIdentifier = "dev.lunvorlabs.lunvorclient";

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

/// The value of `key=` in a desktop entry's lines.
std::string desktop_value(const fs::path& entry, const std::string& key) {
  std::ifstream in(entry);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
  }
  return "";
}

/// Starts `program`, waits for its window and the connection page, and
/// returns the window's WM_CLASS line as xprop prints it.
std::string start_and_see_connection_page(const std::string& program) {
  Profile profile;
  auto app = App::start(profile, {}, program);
  EXPECT_TRUE(app->wait_for_window().has_value()) << app->output();
  if (app->window().empty()) return "";
  EXPECT_TRUE(wait_for_page_text(*app, "Verbinden").has_value()) << app->output();
  auto wm_class = run_command({"xprop", "-id", app->window(), "WM_CLASS"});
  EXPECT_EQ(app->quit(), 0) << app->output();
  return wm_class.out;
}

TEST(PortableArchive, RunsUnpackedUnderAPathWithASpace) {
  const fs::path archive = env_or_empty("LUNVOR_PORTABLE_ARCHIVE");
  if (archive.empty()) GTEST_SKIP() << "LUNVOR_PORTABLE_ARCHIVE names no archive";
  const fs::path root = env_or_empty("LUNVOR_E2E_ROOT");
  const fs::path target = root / "unpacked here" / "Lunvor apps";
  fs::create_directories(target);
  auto untar = run_command({"tar", "-xzf", archive.string(), "-C", target.string()});
  ASSERT_EQ(untar.status, 0) << untar.out;

  std::string top = archive.filename().string();
  top.resize(top.size() - std::string(".tar.gz").size());
  const fs::path dir = target / top;
  EXPECT_TRUE(fs::is_regular_file(dir / (std::string(kIdentifier) + ".desktop")));
  EXPECT_TRUE(fs::is_regular_file(dir / "icons" / "128x128.png"));
  EXPECT_TRUE(fs::is_regular_file(dir / "INSTALL"));
  start_and_see_connection_page((dir / "lunvor-desktop").string());
}

TEST(InstalledPackage, StartsFromTheMenuEntrysProgramAndMatchesItsWindowClass) {
  if (env_or_empty("LUNVOR_INSTALLED_PACKAGE").empty()) GTEST_SKIP() << "package not installed";
  const fs::path entry =
      fs::path("/usr/share/applications") / (std::string(kIdentifier) + ".desktop");
  ASSERT_TRUE(fs::is_regular_file(entry));
  EXPECT_EQ(desktop_value(entry, "Exec"), "lunvor-desktop");
  const std::string icon = desktop_value(entry, "Icon");
  for (const char* size : {"32x32", "128x128", "128x128@2"}) {
    EXPECT_TRUE(
        fs::is_regular_file(fs::path("/usr/share/icons/hicolor") / size / "apps" / (icon + ".png")))
        << size;
  }
  ASSERT_TRUE(fs::is_regular_file("/usr/bin/lunvor-desktop"));

  std::string wm_class = start_and_see_connection_page("/usr/bin/lunvor-desktop");
  // WM_CLASS(STRING) = "<instance>", "<class>": the dock groups the window
  // under the entry whose StartupWMClass names one of them.
  const std::string wanted = "\"" + desktop_value(entry, "StartupWMClass") + "\"";
  EXPECT_NE(wm_class.find(wanted), std::string::npos)
      << "window reports " << wm_class << ", the desktop entry says " << wanted;
}

}  // namespace
}  // namespace lunvor::e2e
