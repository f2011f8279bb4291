#pragma once
// The winget package manifests of one installer (schema 1.10.0): the version
// manifest, the installer manifest and the default locale manifest, written
// as <PackageIdentifier>.yaml, <PackageIdentifier>.installer.yaml and
// <PackageIdentifier>.locale.<locale>.yaml.
//
// What they say follows from the product's identity and from what setup.exe
// does with the standard switches:
//   PackageIdentifier  product.json "winget_id" when given; otherwise the
//                      publisher's letters and digits, each word capitalised
//                      ("The Zep Demo Makers" -> "TheZepDemoMakers", at most
//                      32 characters), a dot, and the id ("ZepDemo"; dots in
//                      the id make further parts). An id that gives no valid
//                      identifier (a part longer than 32 characters, more
//                      than 8 parts) needs a "winget_id".
//   Scope              machine for "elevation": "admin", user for "user"
//   ElevationRequirement  elevatesSelf (admin: setup.exe asks for the rights
//                      itself) or elevationProhibited (user: an elevated run
//                      would install for another account)
//   InstallerSwitches  Silent /S, SilentWithProgress /SILENT,
//                      InstallLocation /DIR="<INSTALLPATH>", Log /LOG="<LOGPATH>";
//                      an upgrade is the same command line (setup.exe finds
//                      the installed version itself), so no Upgrade switch
//   ExpectedReturnCodes  setup.exe's exit codes other than 0
//   AppsAndFeaturesEntries  the entry the script library writes: DisplayName
//                      the name, Publisher, DisplayVersion the version as
//                      written, ProductCode the id (the entry's key name)
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/result.h"

namespace zep::pack {

// The product as the manifests need it (from product.json).
struct WingetProduct {
  std::string id;         // the Apps & Features key name
  std::string name;       // DisplayName
  std::string publisher;  // Publisher
  std::string version;    // DisplayVersion, as written in product.json
  bool per_user = false;  // "elevation": "user"
  std::string architecture = "x86";
  bool standard_switches = false;  // "switches": "standard"
  std::optional<std::string> winget_id, description, copyright, language;
};

struct WingetOptions {
  std::string installer_url;     // http:// or https://
  std::string installer_sha256;  // 64 hex digits
  std::string license = "Proprietary";
  std::string tool_version;      // written into a comment
};

struct WingetFile {
  std::string name;  // file name
  std::string text;  // YAML, UTF-8
};

// The identifier the manifests use (see above), or why none can be made.
Result<std::string> winget_identifier(const WingetProduct& product);

// The three manifests, or the first reason the product cannot have them.
Result<std::vector<WingetFile>> make_winget_manifests(const WingetProduct& product, const WingetOptions& options);

// Writes the files into `dir` (made when missing; files of the same names are
// replaced, each only when complete). Returns the paths written.
Result<std::vector<std::filesystem::path>> write_manifest_files(const std::filesystem::path& dir,
                                                                const std::vector<WingetFile>& files);

}  // namespace zep::pack
