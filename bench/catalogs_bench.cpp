// Building the plugin catalog over 200 plugin folders (10 actions, 5 sources and 3 assets each)
// against the least any catalog must do: list the folder, read and parse each manifest with
// nlohmann, and check each asset the manifest names (its icon, its editor, its actions' icons and
// editors) to be a regular file that resolves inside its plugin's folder; validating an iconset of 2,000 SVG
// icons against reading the same files whole.
#include <nlohmann/json.hpp>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "packages/iconset/validation.hpp"
#include "packages/plugin/catalog.hpp"
#include "ratio.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh folder under the temp directory, removed at exit.
struct BenchFolder {
  // The process id and the clock stamp both go into the name, so two trees in one run, or two runs
  // at once, get different folders.
  BenchFolder() {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    root = fs::temp_directory_path() / fmt::format("korvel-bench-{}-{}", ::getpid(), stamp);
    fs::create_directories(root);
  }
  ~BenchFolder() {
    // The overload taking an error code does not report a failed removal by throwing, which would
    // end the program if it left a destructor.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  const fs::path& path() const { return root; }
  fs::path root;
};

// Creates the parent folders first, so callers can write straight to a nested path such as
// img/icon.png. The stream is a temporary: it is flushed and closed before the function returns,
// and a benchmark then finds the content on disk.
void write(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

// Reads the bytes unchanged to the end of the file; a file that cannot be opened gives an empty
// string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds one manifest as JSON text. In the format strings a doubled brace stands for a literal
// one, and the leading placeholder takes the comma that separates list entries, empty for the
// first. The finished lists go in as arguments, so their own braces are not read as format syntax.
std::string manifest(int plugin) {
  std::string actions;
  // Action 0 names an icon that PluginTree writes; the other nine name missing.png, which it does
  // not, so asset checks meet both outcomes. In the baseline a plugin counts 3 found assets: its
  // icon, its editor and the icon of action 0, or 600 over the 200 plugins.
  for (int i = 0; i < 10; ++i) {
    actions += fmt::format(R"({}{{"name":"Action {}","type":"action-{}","context":"item","icon":"{}",)"
                           R"("produces":[{{"key":"out","name":"Out","type":"string"}}]}})",
                           i == 0 ? "" : ",", i, i, i == 0 ? "img/action.png" : "missing.png");
  }
  std::string sources;
  for (int i = 0; i < 5; ++i) {
    sources += fmt::format(R"({}{{"key":"source-{}","name":"Source {}","type":"number","resolve":"query",)"
                           R"("operand":{{"options":"choices-{}"}},"params":[{{"key":"p","name":"P","editor":"text"}}]}})",
                           i == 0 ? "" : ",", i, i, i);
  }
  return fmt::format(R"({{"name":"plugin-{}","title":"Plugin {}","version":"1.0.0","main":"index.js",)"
                     R"("description":"A plugin for the benchmark","icon":"img/icon.png","editor":"ui/editor.html",)"
                     R"("apiVersion":1,"actions":[{}],"sources":[{}]}})",
                     plugin, plugin, actions, sources);
}

struct PluginTree {
  // The images hold just the text "png": the baseline checks an asset's kind and place, not its
  // content.
  PluginTree() {
    for (int i = 0; i < 200; ++i) {
      const fs::path folder = dir.path() / "user" / fmt::format("plugin-{}", i);
      write(folder / "manifest.json", manifest(i));
      write(folder / "img" / "icon.png", "png");
      write(folder / "img" / "action.png", "png");
      write(folder / "ui" / "editor.html", "<html></html>");
      manifests.push_back(folder / "manifest.json");
    }
  }
  BenchFolder dir;
  std::vector<fs::path> manifests;
};

// Built on the first call and shared by both plugin benchmarks, so they work on the same files.
// They call it ahead of their timing loops, which keeps the writing of the tree out of the
// figures; the folder goes when the static is destroyed at exit.
const PluginTree& plugin_tree() {
  static const PluginTree tree;
  return tree;
}

void BM_BuildPluginCatalog(benchmark::State& state) {
  const auto& tree = plugin_tree();
  for (auto _ : state) {
    // PluginTree creates no "builtin" folder, so the plugins on disk are those under "user". The
    // result is destroyed inside the iteration, so its release is timed, as is that of the parsed
    // manifests in the baseline.
    auto build = korvel::packages::plugin::build_plugin_catalog(tree.dir.path() / "builtin", tree.dir.path() / "user", {});
    benchmark::DoNotOptimize(build.entries.data());
  }
}
BENCHMARK(BM_BuildPluginCatalog)->Unit(benchmark::kMillisecond);

// True when `folder`/`asset` is a regular file whose real path lies under `real_folder`.
bool asset_inside(const fs::path& folder, const std::string& real_folder, const std::string& asset) {
  const fs::path joined = folder / asset;
  struct stat info{};
  if (::stat(joined.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  char real[PATH_MAX];
  if (::realpath(joined.c_str(), real) == nullptr) return false;
  // The slash after the prefix keeps a sibling out: with the folder /t/plugin-1, the path
  // /t/plugin-10/a.png has the same prefix, but the next character is 0. The prefix test runs
  // first, so the index is at most that of the terminating null.
  return std::string_view(real).starts_with(real_folder) && real[real_folder.size()] == '/';
}

void BM_ParseManifestsAndCheckAssets(benchmark::State& state) {
  const auto& tree = plugin_tree();
  const fs::path user = tree.dir.path() / "user";
  for (auto _ : state) {
    std::vector<nlohmann::json> parsed;
    std::size_t found = 0;
    std::vector<fs::path> folders;
    for (const auto& entry : fs::directory_iterator(user)) {
      if (entry.is_directory()) folders.push_back(entry.path());
    }
    // Directory iteration has no specified order; sorting fixes it. The order is that of text, so
    // plugin-10 comes before plugin-2.
    std::sort(folders.begin(), folders.end());
    parsed.reserve(folders.size());
    for (const auto& folder : folders) {
      const fs::path manifest_path = folder / "manifest.json";
      if (!fs::is_regular_file(manifest_path)) continue;
      nlohmann::json manifest = nlohmann::json::parse(read(manifest_path));
      char real[PATH_MAX];
      // The folder is resolved too, once per plugin, because the temp directory may itself be
      // reached through a symbolic link, and a resolved asset path would then not start with the
      // unresolved folder.
      if (::realpath(folder.c_str(), real) == nullptr) continue;
      const std::string real_folder(real);
      // A key that is absent or not a string is passed over without touching the disk, as with the
      // actions here, which have no editor.
      const auto check = [&](const nlohmann::json& owner, const char* key) {
        if (auto at = owner.find(key); at != owner.end() && at->is_string()) {
          found += asset_inside(folder, real_folder, at->get_ref<const std::string&>()) ? 1 : 0;
        }
      };
      check(manifest, "icon");
      check(manifest, "editor");
      // On a manifest without actions the lookup would insert a null, and looping over a null runs
      // zero times.
      for (const auto& action : manifest["actions"]) {
        check(action, "icon");
        check(action, "editor");
      }
      // The move comes after the last check, since it empties the manifest. The documents stay in
      // memory until the iteration ends.
      parsed.push_back(std::move(manifest));
    }
    benchmark::DoNotOptimize(parsed.data());
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_ParseManifestsAndCheckAssets)->Unit(benchmark::kMillisecond);

struct IconTree {
  IconTree() {
    const std::string svg =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24"><defs><linearGradient id="g"/></defs>)svg"
        R"svg(<path fill="url(#g)" stroke-width="2" d="M12 2 L22 22 L2 22 Z M12 8 L16 18 L8 18 Z"/>)svg"
        R"svg(<use href="#g"/></svg>)svg";
    // The 2,000 files have the same content, whose gradient is referenced from inside the file by
    // both url(#g) and href.
    for (int i = 0; i < 2000; ++i) {
      const fs::path path = dir.path() / "icons" / fmt::format("icon-{}.svg", i);
      write(path, svg);
      files.push_back(path);
    }
  }
  BenchFolder dir;
  std::vector<fs::path> files;
};

const IconTree& icon_tree() {
  static const IconTree tree;
  return tree;
}

void BM_CheckIconsetFolder(benchmark::State& state) {
  const auto& tree = icon_tree();
  for (auto _ : state) {
    auto checked = korvel::packages::iconset::validate_iconset(tree.dir.path() / "icons", 0, true);
    // A rejected iconset is reported as an error, so that a validation cut short does not pass for
    // a fast one.
    if (!checked) state.SkipWithError(checked.error().c_str());
  }
}
BENCHMARK(BM_CheckIconsetFolder)->Unit(benchmark::kMillisecond);

void BM_ReadIconFiles(benchmark::State& state) {
  const auto& tree = icon_tree();
  for (auto _ : state) {
    std::size_t bytes = 0;
    // Summing the sizes and handing the total to DoNotOptimize keeps the reads from being dropped
    // as unused work.
    for (const auto& entry : fs::directory_iterator(tree.dir.path() / "icons")) bytes += read(entry.path()).size();
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_ReadIconFiles)->Unit(benchmark::kMillisecond);

}  // namespace

// The first name is measured against the second, and both must match the registered benchmark
// names. With a baseline of 100 ms, a limit of 2.5 allows 250 ms.
KORVEL_BENCH_RATIO("build_plugin_catalog", "BM_BuildPluginCatalog", "BM_ParseManifestsAndCheckAssets",
                   korvel::bench::at_most(2.5));
KORVEL_BENCH_RATIO("check_iconset_folder", "BM_CheckIconsetFolder", "BM_ReadIconFiles", korvel::bench::at_most(2));
KORVEL_BENCH_MAIN();
