// Builds a library of 10,000 games in a temporary directory (Steam manifests
// in four library folders, Epic manifests, a Heroic list, GOG info files,
// Lutris game files, bundles with text property lists, desktop entries), then
// times the whole scan beside the floor: listing every directory and reading
// every file the scan reads, with no parsing. Prints both and their ratio,
// and checks the answer against the digest of a known-good answer, so that a
// faster scan is also the same scan.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gamecenter/scan.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// root is the mkdtemp directory and home is what HOME is set to. custom_paths goes to the scan,
// dirs and files are what floor_pass lists and reads, and games is the count the scan must find.
struct Library {
  std::string root, home;
  std::vector<std::string> custom_paths;
  std::vector<std::string> dirs;   // every directory the scan lists
  std::vector<std::string> files;  // every file the scan reads
  size_t games = 0;
};

// Every file written through here is recorded, so the floor reads exactly the generated files.
// Parent directories are created first because the paths are deep.
void write(Library& lib, const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
  lib.files.push_back(path);
}

// A Steam app manifest in key-value text whose appid, name and installdir come from the arguments;
// every other field is the same fixed text in each file.
std::string steam_manifest(int appid, const std::string& name) {
  std::string id = std::to_string(appid);
  return "\"AppState\"\n{\n\t\"appid\"\t\t\"" + id +
         "\"\n\t\"universe\"\t\t\"1\"\n\t\"LauncherPath\"\t\t\"/Applications/Steam.app\"\n"
         "\t\"name\"\t\t\"" +
         name + "\"\n\t\"StateFlags\"\t\t\"4\"\n\t\"installdir\"\t\t\"" + name +
         "\"\n\t\"LastUpdated\"\t\t\"1700000000\"\n\t\"SizeOnDisk\"\t\t\"1234567890\"\n"
         "\t\"StagingSize\"\t\t\"0\"\n\t\"buildid\"\t\t\"987654\"\n\t\"LastOwner\"\t\t\"76561190000"
         "000000\"\n"
         "\t\"AutoUpdateBehavior\"\t\t\"0\"\n\t\"AllowOtherDownloadsWhileRunning\"\t\t\"0\"\n"
         "\t\"ScheduledAutoUpdate\"\t\t\"0\"\n\t\"InstalledDepots\"\n\t{\n\t\t\"" +
         id +
         "1\"\n\t\t{"
         "\n\t\t\t\"manifest\"\t\t\"1234567890123456789\"\n\t\t\t\"size\"\t\t\"1234567890\"\n"
         "\t\t}\n\t}\n\t\"UserConfig\"\n\t{\n\t\t\"language\"\t\t\"german\"\n\t}\n"
         "\t\"MountedConfig\"\n\t{\n\t\t\"language\"\t\t\"german\"\n\t}\n}\n";
}

// An Epic item in JSON whose DisplayName, InstallLocation, AppName and MainGameAppName vary with
// n; every other field is the same in each file.
std::string epic_item(int n) {
  std::string app = "EpicApp" + std::to_string(n);
  std::string text = "{\n\t\"FormatVersion\": 0,\n\t\"bIsIncompleteInstall\": false,\n";
  text += "\t\"LaunchCommand\": \"\",\n\t\"LaunchExecutable\": \"Game.app/Contents/MacOS/Game\",\n";
  text += "\t\"ManifestLocation\": \"/Users/Shared/Epic Games/Data/Manifests\",\n";
  text += "\t\"bIsApplication\": true,\n\t\"bIsExecutable\": true,\n\t\"bIsManaged\": false,\n";
  text += "\t\"AppCategories\": [\"public\", \"games\", \"applications\"],\n";
  text += "\t\"ChunkDbs\": [],\n\t\"CompatibleApps\": [],\n";
  text += "\t\"DisplayName\": \"Epic Game " + std::to_string(n) + "\",\n";
  text += "\t\"InstallationGuid\": \"0123456789ABCDEF0123456789ABCDEF\",\n";
  text += "\t\"InstallLocation\": \"/Users/Shared/Epic Games/" + app + "\",\n";
  text += "\t\"InstallSize\": 12345678901,\n\t\"InstallTags\": [],\n";
  text += "\t\"CatalogNamespace\": \"0123456789abcdef0123456789abcdef\",\n";
  text += "\t\"CatalogItemId\": \"0123456789abcdef0123456789abcdef\",\n";
  text += "\t\"AppName\": \"" + app + "\",\n\t\"AppVersionString\": \"1.0.0-1234567\",\n";
  text += "\t\"MainGameCatalogNamespace\": \"0123456789abcdef0123456789abcdef\",\n";
  text += "\t\"MainGameCatalogItemId\": \"0123456789abcdef0123456789abcdef\",\n";
  text += "\t\"MainGameAppName\": \"" + app + "\",\n\t\"AllowedUriEnvVars\": []\n}\n";
  return text;
}

// An XML property list where CFBundleExecutable and CFBundleName are the bundle's name and
// CFBundleIdentifier ends in n.
std::string info_plist(const std::string& name, int n) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
         "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
         "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n<dict>\n"
         "\t<key>BuildMachineOSBuild</key>\n\t<string>22A380</string>\n"
         "\t<key>CFBundleDevelopmentRegion</key>\n\t<string>en</string>\n"
         "\t<key>CFBundleExecutable</key>\n\t<string>" +
         name +
         "</string>\n"
         "\t<key>CFBundleIconFile</key>\n\t<string>AppIcon</string>\n"
         "\t<key>CFBundleIdentifier</key>\n\t<string>com.example.bundle" +
         std::to_string(n) +
         "</string>\n\t<key>CFBundleInfoDictionaryVersion</key>\n\t<string>6.0</string>\n"
         "\t<key>CFBundleName</key>\n\t<string>" +
         name +
         "</string>\n"
         "\t<key>CFBundlePackageType</key>\n\t<string>APPL</string>\n"
         "\t<key>CFBundleShortVersionString</key>\n\t<string>1.2.3</string>\n"
         "\t<key>CFBundleSupportedPlatforms</key>\n\t<array>\n\t\t<string>MacOSX</string>\n\t</"
         "array>\n"
         "\t<key>CFBundleVersion</key>\n\t<string>123</string>\n"
         "\t<key>LSMinimumSystemVersion</key>\n\t<string>11.0</string>\n"
         "\t<key>NSHighResolutionCapable</key>\n\t<true/>\n"
         "\t<key>NSHumanReadableCopyright</key>\n\t<string>Copyright 2024</string>\n"
         "\t<key>LSApplicationCategoryType</key>\n\t<string>public.app-category.games</string>\n"
         "</dict>\n</plist>\n";
}

// A desktop entry named after n, with eight translated Name keys, an Exec line and a second action
// group that has its own Name and Exec.
std::string desktop_entry(int n) {
  std::string name = "Desktop Game " + std::to_string(n);
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + name + "\n";
  for (const char* lang : {"de", "fr", "es", "it", "ja", "pt_BR", "ru", "zh_CN"}) {
    text += std::string("Name[") + lang + "]=" + name + "\n";
  }
  text += "Comment=A game\nIcon=game" + std::to_string(n) + "\n";
  text += "Exec=/opt/games/game" + std::to_string(n) + "/run --fullscreen %U\n";
  text += "Terminal=false\nCategories=Game;ArcadeGame;\nKeywords=game;arcade;\n";
  text += "StartupNotify=true\n\n[Desktop Action Window]\nName=Windowed\nExec=run --window\n";
  return text;
}

Library build_library() {
  Library lib;
  // mkdtemp replaces the X characters in place, so pattern becomes the real directory name.
  // Failure aborts, because nothing can be built without it.
  std::string pattern = (fs::temp_directory_path() / "lunvor-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  lib.root = pattern;
  lib.home = lib.root + "/home";
  const std::string support = lib.home + "/Library/Application Support/";
  // Steam app ids count up from 1 across all four folders, so the 4,000 manifests get ids 1 to
  // 4000 and distinct titles.
  int next = 1;

  // Steam: the default library plus three more, 1,000 games each.
  std::string steamapps = support + "Steam/steamapps";
  std::vector<std::string> folders = {support + "Steam"};
  for (int i = 1; i <= 3; ++i) folders.push_back(lib.root + "/SteamLibrary" + std::to_string(i));
  // The folder list names all four library paths under the keys "0" to "3". It is written into the
  // default library's steamapps directory.
  std::string vdf = "\"libraryfolders\"\n{\n";
  for (size_t i = 0; i < folders.size(); ++i) {
    vdf += "\t\"" + std::to_string(i) + "\"\n\t{\n\t\t\"path\"\t\t\"" + folders[i] +
           "\"\n\t\t\"label\"\t\t\"\"\n\t\t\"contentid\"\t\t\"123\"\n\t\t\"apps\"\n\t\t{\n\t\t}"
           "\n\t}\n";
  }
  write(lib, steamapps + "/libraryfolders.vdf", vdf + "}\n");
  for (const auto& folder : folders) {
    std::string dir = folder + "/steamapps";
    lib.dirs.push_back(dir);
    // k and next both advance each pass. k caps each folder at 1,000, while next keeps ids and
    // file names unique across folders.
    for (int k = 0; k < 1000; ++k, ++next) {
      write(lib, dir + "/appmanifest_" + std::to_string(next) + ".acf",
            steam_manifest(next, "Steam Game " + std::to_string(next)));
    }
  }

  // Epic manifests and the Heroic list.
  std::string epic = support + "Epic/EpicGamesLauncher/Data/Manifests";
  lib.dirs.push_back(epic);
  for (int k = 0; k < 1500; ++k) write(lib, epic + "/" + std::to_string(k) + ".item", epic_item(k));
  std::string heroic = support + "heroic/legendaryConfig/legendary";
  lib.dirs.push_back(heroic);
  std::string list = "[\n";
  for (int k = 0; k < 1000; ++k) {
    // Every entry after the first is preceded by a comma and a newline, so the file is one JSON
    // array of 1,000 objects.
    list += std::string(k ? ",\n" : "") +
            "  {\"platform\": \"Mac\", \"executable\": \"Game.app\", " +
            "\"install_path\": \"/Users/me/Games/Heroic/H" + std::to_string(k) +
            "\", \"install_size\": \"1.2 GiB\", \"is_dlc\": false, \"version\": \"1.0\", " +
            "\"app_name\": \"HeroicApp" + std::to_string(k) + "\", \"installedWith\": [], " +
            "\"title\": \"Heroic Game " + std::to_string(k) + "\"}";
  }
  write(lib, heroic + "/installed.json", list + "\n]\n");

  // Applications: GOG game directories and application bundles side by side;
  // the GOG scanner lists every directory there, bundles included.
  std::string apps = lib.home + "/Applications";
  lib.dirs.push_back(apps);
  for (int k = 0; k < 1000; ++k) {
    std::string dir = apps + "/GOG Game " + std::to_string(k);
    lib.dirs.push_back(dir);
    // Each GOG directory holds one info file whose gameId and rootGameId are 1000000 + k, so the
    // ids run from 1000000 to 1000999.
    write(lib, dir + "/goggame-" + std::to_string(1000000 + k) + ".info",
          "{\n  \"buildId\": \"123\",\n  \"clientId\": \"456\",\n  \"gameId\": \"" +
              std::to_string(1000000 + k) + "\",\n  \"language\": \"English\",\n" +
              "  \"languages\": [\"en-US\"],\n  \"name\": \"GOG Game " + std::to_string(k) +
              "\",\n  \"playTasks\": [{\"category\": \"game\", \"isPrimary\": true, " +
              "\"name\": \"GOG\", \"path\": \"Game.app\", \"type\": \"FileTask\"}],\n" +
              "  \"rootGameId\": \"" + std::to_string(1000000 + k) + "\",\n  \"version\": 1\n}\n");
    // The empty game subdirectory is created but not recorded in dirs, so the floor does not list
    // it.
    fs::create_directories(dir + "/game");
  }
  for (int k = 0; k < 1000; ++k) {
    std::string name = "Bundle Game " + std::to_string(k);
    std::string dir = apps + "/" + name + ".app";
    lib.dirs.push_back(dir);
    // Only the bundle's top directory is recorded. Contents and the empty Contents/MacOS exist on
    // disk, but the floor does not list them.
    write(lib, dir + "/Contents/Info.plist", info_plist(name, k));
    fs::create_directories(dir + "/Contents/MacOS");
  }

  // Lutris game files and desktop entries come through custom paths.
  std::string lutris = lib.root + "/lutris-games";
  std::string desktop = lib.root + "/applications";
  lib.custom_paths = {lutris, desktop};
  for (const auto& dir : lib.custom_paths) lib.dirs.push_back(dir);
  for (int k = 0; k < 1000; ++k) {
    // Each Lutris file carries the name "Lutris Game k" and the slug lutris-game-k, so titles stay
    // distinct.
    write(lib, lutris + "/lutris-game-" + std::to_string(k) + "-1700000000.yml",
          "game:\n  exe: /opt/games/lutris" + std::to_string(k) +
              "/run\n  prefix: /home/me/Games\n" + "game_slug: lutris-game-" + std::to_string(k) +
              "\nname: \"Lutris Game " + std::to_string(k) +
              "\"\nrunner: wine\nslug: lutris-game-" + std::to_string(k) +
              "\nsystem:\n  env:\n    DXVK_HUD: '0'\nwine:\n  version: lutris-7.2\n" +
              "year: 2001\nplaytime: 1.5\nlastplayed: 1700000000\n");
  }
  for (int k = 0; k < 500; ++k) {
    write(lib, desktop + "/game-" + std::to_string(k) + ".desktop", desktop_entry(k));
  }
  // 4 x 1000 Steam + 1500 Epic + 1000 Heroic + 1000 GOG + 1000 bundles + 1000 Lutris + 500 desktop
  // = 10,000. It must match what the loops above write, or main exits with 1.
  lib.games = 4000 + 1500 + 1000 + 1000 + 1000 + 1000 + 500;
  return lib;
}

/// Lists every directory once and reads every file once into a buffer.
size_t floor_pass(const Library& lib) {
  size_t bytes = 0;
  // 4 steamapps + Epic + Heroic + Applications + 1000 GOG + 1000 bundles + 2 custom paths = 2,009
  // directories. A directory that cannot be opened is skipped, and each entry with a non-empty
  // name adds one to the total.
  for (const auto& dir : lib.dirs) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) continue;
    while (const struct dirent* e = ::readdir(d)) bytes += e->d_name[0] != 0;
    ::closedir(d);
  }
  std::string buffer;
  // 1 folder list + 4000 Steam + 1500 Epic + 1 Heroic + 1000 GOG + 1000 plists + 1000 Lutris + 500
  // desktop = 9,002 reads. The buffer is reused, so it only grows when a larger file comes.
  for (const auto& file : lib.files) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    ::fstat(fd, &st);
    // The extra byte makes the last read ask for more than remains, so the loop ends on a read
    // that returns 0 at end of file.
    buffer.resize(static_cast<size_t>(st.st_size) + 1);
    ssize_t n;
    size_t used = 0;
    while ((n = ::read(fd, buffer.data() + used, buffer.size() - used)) > 0) used += n;
    bytes += used;
    ::close(fd);
  }
  return bytes;
}

/// FNV-1a digest of the answer with the temporary root replaced by "<root>",
/// which makes it the same from run to run: every title of the synthetic
/// library is distinct, so neither listing order nor sort ties can move a game.
std::uint64_t answer_digest(std::string answer, const std::string& root) {
  // After each replacement the search resumes 6 characters on, the length of "<root>", so the
  // inserted text is never searched again.
  for (size_t pos = 0; (pos = answer.find(root, pos)) != std::string::npos; pos += 6) {
    answer.replace(pos, root.size(), "<root>");
  }
  // These are the 64-bit FNV offset basis and prime; each byte is XORed in before the multiply,
  // which is the FNV-1a order.
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : answer) h = (h ^ c) * 0x100000001b3ull;
  return h;
}

/// The digest of the answer the scan gave before it was tuned for speed.
constexpr std::uint64_t kExpectedDigest = 0xd13749473abdddf0;

double millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The vector is taken by value, so sorting leaves the caller's order alone. With 9 rounds the
// median is index 4, the fifth smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  // All launcher data was written under lib.home, so HOME is pointed there before the first scan.
  Library lib = build_library();
  ::setenv("HOME", lib.home.c_str(), 1);

  // The scan receives the Lutris and desktop-entry directories as its custom paths.
  auto scan = [&] { return *lunvor::gamecenter::scan_local_games(lib.custom_paths); };
  std::string answer = scan();  // warm the caches and check the answer
  size_t found = 0;
  // Each occurrence of "slug": counts as one found game, and with this library found must reach
  // 10,000.
  for (size_t pos = 0; (pos = answer.find("\"slug\":", pos)) != std::string::npos; ++pos) ++found;
  std::uint64_t digest = answer_digest(answer, lib.root);

  std::vector<double> scan_ms, floor_ms;
  // Each of the 9 rounds runs the floor and then the scan back to back, so both see the same cache
  // state and machine load; the scan's text is discarded.
  for (int round = 0; round < 9; ++round) {
    auto t0 = Clock::now();
    floor_pass(lib);
    auto t1 = Clock::now();
    std::string text = scan();
    auto t2 = Clock::now();
    floor_ms.push_back(millis(t1 - t0));
    scan_ms.push_back(millis(t2 - t1));
  }

  // Both figures are medians of the 9 rounds. The ratio printed below divides the scan median by
  // the floor median, so 30 ms over 20 ms gives 1.50x.
  double s = median(scan_ms), f = median(floor_ms);
  std::printf("games: %zu found of %zu; %zu directories, %zu files; answer %zu bytes\n", found,
              lib.games, lib.dirs.size(), lib.files.size(), answer.size());
  std::printf("answer digest %016llx: %s\n", static_cast<unsigned long long>(digest),
              digest == kExpectedDigest ? "as expected" : "DIFFERS from the known-good answer");
  std::printf("scan:  median %.2f ms, best %.2f ms\n", s,
              *std::min_element(scan_ms.begin(), scan_ms.end()));
  std::printf("floor: median %.2f ms, best %.2f ms (list every directory, read every file)\n", f,
              *std::min_element(floor_ms.begin(), floor_ms.end()));
  std::printf("ratio: %.2fx (target within 1.5x)\n", s / f);

  // The error_code overload keeps a failed cleanup from throwing, so the exit status still reports
  // the result.
  std::error_code ec;
  fs::remove_all(lib.root, ec);
  // Exits 0 only when all 10,000 games were found and the digest matches; the timing ratio does
  // not affect the status.
  return found == lib.games && digest == kExpectedDigest ? 0 : 1;
}
