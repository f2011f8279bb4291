#include "pack/packer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>

#include "base/scramble.h"
#include "pack/platform/file_io.h"
#include "pack/product/packed_script.h"
#include "pack/product/prelude.h"
#include "pack/product/product.h"
#include "pack/product/product_check.h"
#include "pack/product/product_identity.h"
#include "pack/platform/signing.h"
#include "pack/payload/uninstaller_archive.h"
#include "pack/product/uninstaller.h"

namespace zep::pack {

namespace fs = std::filesystem;

namespace {

// Resources kept from the stub are hashed exactly as stored. Their mode stays at the default
// kNone, so verification compares raw bytes and does not care whether the stub had scrambled them.
std::vector<ExpectedResource> expected_from(const std::vector<ResourceEntry>& kept) {
  std::vector<ExpectedResource> expected;
  for (const auto& e : kept) {
    ExpectedResource x;
    x.key.type = e.type;
    x.key.name = e.name;
    x.key.language = e.language;
    x.digest = content_digest(e.data, ScrambleMode::kNone);
    x.size = e.data.size();
    expected.push_back(std::move(x));
  }
  return expected;
}

// Keeps the order of the options, which matters later: add_inputs lets the last of two equal keys
// win. The first unreadable file ends the whole run.
Result<std::vector<ResourceInput>> read_extra(const std::vector<ExtraResource>& extra) {
  std::vector<ResourceInput> inputs;
  for (const auto& x : extra) {
    Result<std::vector<std::uint8_t>> bytes = read_file(x.file);
    if (!bytes) return bytes.error();
    ResourceInput input;
    input.type = x.key.type;
    input.name = x.key.name;
    // An explicit mode wins, then the fixed rule for a product resource, and kHead covers the
    // rest.
    input.mode = x.mode.value_or(product_scramble_mode(x.key.type, x.key.name).value_or(ScrambleMode::kHead));
    input.data = std::move(*bytes);
    input.source = x.file.u8string();
    inputs.push_back(std::move(input));
  }
  return inputs;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

// Splits at the first slash, so "A/B/C" is read as type "A" and name "B/C". Both error paths put
// the full text in front, so the user can tell which argument was meant.
Result<ResourceKey> ResourceKey::parse(const std::string& text) {
  const auto slash = text.find('/');
  if (slash == std::string::npos) return bad_input("'" + text + "': expected TYPE/NAME");
  Result<ResourceId> type = ResourceId::parse(text.substr(0, slash));
  if (!type) return bad_input("'" + text + "': " + type.error().message);
  Result<ResourceId> name = ResourceId::parse(text.substr(slash + 1));
  if (!name) return bad_input("'" + text + "': " + name.error().message);
  return ResourceKey{*type, *name};
}

std::string ResourceKey::to_string() const { return type.to_string() + "/" + name.to_string(); }

// Language plays no part here: one key covers a resource of that type and name in whatever
// language it is stored.
bool ResourceKey::matches(const ResourceId& t, const ResourceId& n) const {
  return compare_ids(type, t) == 0 && compare_ids(name, n) == 0;
}

// XOR undoes itself, so the table that scrambled a byte also restores it. Hashing scrambled bytes
// with their mode therefore gives the same value as hashing the plain input with kNone, which is
// the equality add_inputs and verify_packed depend on. Empty data yields the starting constant.
std::uint64_t content_digest(const std::vector<std::uint8_t>& stored, ScrambleMode mode) {
  const std::size_t scrambled = scrambled_length(stored.size(), mode);
  std::uint64_t hash = 14695981039346656037ull;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    std::uint8_t b = stored[i];
    // The mask stands in for a modulo, which holds only while the table size is a power of two.
    // With 256 entries, for example, byte 257 would use entry 1.
    if (i < scrambled) b ^= kScrambleTable[i & (kScrambleTableSize - 1)];
    hash = (hash ^ b) * 1099511628211ull;
  }
  return hash;
}

Status verify_packed(const std::vector<std::uint8_t>& bytes, const std::string& label,
                     const std::vector<ExpectedResource>& expected, bool signed_image) {
  // Every failure found here is reported as an I/O error; a caller that blames something else has
  // to wrap the message again.
  const auto fail = [&](const std::string& what) { return io_error("verification of " + label + " failed: " + what); };
  Result<PeImage> image = parse_pe(bytes, label);
  if (!image) return fail(image.error().message);
  // A signing tool adds its certificate table and may rewrite the checksum;
  // what the packer wrote must still be there.
  if (signed_image && image->directory(kCertificateDirectoryIndex).empty()) {
    return fail("the sign command's output carries no signature");
  }
  if (!signed_image) {
    // An unsigned image must still pass the test its stub passed in load_stub, and its layout is
    // checked on top.
    if (Status s = check_packable(*image); !s) return fail(s.error().message);
    if (Status s = check_image_layout(*image); !s) return fail(s.error().message);
  }
  Result<std::vector<ResourceEntry>> found = read_resources(*image);
  if (!found) return fail(found.error().message);
  // The loop below only proves that each expected resource is present. Comparing the counts first
  // is what catches surplus ones: nine found against eight expected fails even if all eight match.
  if (found->size() != expected.size()) {
    return fail(std::to_string(found->size()) + " resources read back, " + std::to_string(expected.size()) + " written");
  }
  for (const auto& x : expected) {
    auto it = std::find_if(found->begin(), found->end(), [&](const ResourceEntry& e) { return same_resource(e, x.key); });
    if (it == found->end()) return fail(x.key.key() + " is missing");
    // The cheap size comparison comes first, so the digest is computed only for data of the right
    // length.
    if (it->data.size() != x.size || content_digest(it->data, x.mode) != x.digest) {
      return fail(x.key.key() + " does not descramble to its input");
    }
  }
  return ok_status();
}

// Loads the whole file and passes its path on as the label, so parse errors name the file.
Result<std::vector<ResourceEntry>> list_resources(const fs::path& exe) {
  Result<std::vector<std::uint8_t>> bytes = read_file(exe);
  if (!bytes) return bytes.error();
  return list_resources(std::move(*bytes), exe.u8string());
}

Result<std::vector<ResourceEntry>> list_resources(std::vector<std::uint8_t> bytes, const std::string& label) {
  Result<PeImage> image = parse_pe(std::move(bytes), label);
  if (!image) return image.error();
  return read_resources(*image);
}

std::optional<std::vector<std::uint8_t>> embedded_uninstaller(const std::vector<ResourceEntry>& installer) {
  const ResourceId type = *ResourceId::parse(kUninstallerType);
  const ResourceId name = ResourceId::from_number(static_cast<std::uint16_t>(kUninstallerId));
  for (const auto& e : installer) {
    if (compare_ids(e.type, type) != 0 || compare_ids(e.name, name) != 0) continue;
    std::vector<std::uint8_t> bytes = e.data;
    apply_scramble(bytes, ScrambleMode::kHead);
    return unpack_uninstaller(bytes);
  }
  return std::nullopt;
}

namespace {

// Loaded once and shared read-only by the uninstaller and installer builds, so neither may change
// it.
struct Stub {
  PeImage image;
  ResourceSectionPlan plan;
  std::vector<ResourceEntry> resources;
};

Result<Stub> load_stub(const fs::path& path) {
  if (path.empty()) return bad_input("no stub given (use --stub or set ZEP_STUB)");
  Result<std::vector<std::uint8_t>> bytes = read_file(path);
  if (!bytes) return bytes.error();
  Result<PeImage> image = parse_pe(std::move(*bytes), path.u8string());
  if (!image) return image.error();
  // Refuses an unsuitable stub before a resource section is planned for it.
  if (Status s = check_packable(*image); !s) return s.error();
  Result<ResourceSectionPlan> plan = plan_resource_section(*image);
  if (!plan) return plan.error();
  Result<std::vector<ResourceEntry>> resources = read_resources(*image);
  if (!resources) return resources.error();
  return Stub{std::move(*image), *plan, std::move(*resources)};
}

// A stub built with the script library carries it as a resource, which the
// output keeps unless this run omits or replaces it; an older stub (or one
// built without it) gets the packer's copy in the prelude.
LibrarySource library_source(const Stub& stub, const PackOptions& options) {
  const ResourceId type = *ResourceId::parse(kStubLibraryType);
  const ResourceId name = *ResourceId::parse(kStubLibraryName);
  const bool carried = std::any_of(stub.resources.begin(), stub.resources.end(), [&](const ResourceEntry& e) {
    return compare_ids(e.type, type) == 0 && compare_ids(e.name, name) == 0 && !e.data.empty();
  });
  const bool omitted =
      std::any_of(options.omit.begin(), options.omit.end(), [&](const ResourceKey& k) { return k.matches(type, name); });
  const bool given =
      std::any_of(options.extra.begin(), options.extra.end(), [&](const ExtraResource& x) { return x.key.matches(type, name); });
  return (carried || given) && !omitted ? LibrarySource::kStub : LibrarySource::kPrelude;
}

// The product's resources, then the explicit ones; omitted ones are not built.
Result<std::vector<ResourceInput>> gather_inputs(const PackOptions& options, Console& console) {
  // Omission is the stronger of the two options: a resource both omitted and given explicitly ends
  // up in neither the product's inputs nor the extras.
  const auto omitted = [&](const ResourceId& t, const ResourceId& n) {
    return std::any_of(options.omit.begin(), options.omit.end(), [&](const ResourceKey& k) { return k.matches(t, n); });
  };
  // A product resource with an explicit replacement is skipped while the folder is read, so it is
  // not built only to be thrown away.
  const auto given_explicitly = [&](const ResourceId& t, const ResourceId& n) {
    return std::any_of(options.extra.begin(), options.extra.end(), [&](const ExtraResource& x) { return x.key.matches(t, n); });
  };
  Result<std::vector<ResourceInput>> inputs = read_product(
      options.product_dir, [&](const ResourceId& t, const ResourceId& n) { return omitted(t, n) || given_explicitly(t, n); },
      options.source_date_epoch, console);
  if (!inputs) return inputs.error();
  // Reads every extra file before the omit filter is applied, so a missing file is an error even
  // if its resource is omitted.
  Result<std::vector<ResourceInput>> extra = read_extra(options.extra);
  if (!extra) return extra.error();
  for (auto& x : *extra) {
    if (!omitted(x.type, x.name)) inputs->push_back(std::move(x));
  }
  return inputs;
}

// Everything this run would write, checked. Problems are printed one by
// one; they stop the run unless it allows an incomplete installer.
struct CheckedInputs {
  std::vector<ResourceInput> inputs;
  ProductIdentity identity;
  // Above zero only when allow_incomplete is set, since otherwise any problem ends
  // gather_checked_inputs with an error.
  std::size_t problems_let_through = 0;
  std::optional<std::vector<ResourceInput>> uninstaller;  // its inputs, when the product has uninstall/
};

bool is_resource(const ResourceInput& in, const char* type, const char* name) {
  return compare_ids(in.type, *ResourceId::parse(type)) == 0 && compare_ids(in.name, *ResourceId::parse(name)) == 0;
}

ResourceInput prelude_input(const std::optional<PayloadManifest>& manifest, const std::optional<ProductInfo>& product,
                            LibrarySource library) {
  ResourceInput input;
  input.type = *ResourceId::parse("SCRIPT");
  input.name = *ResourceId::parse(kPreludeName);
  input.mode = ScrambleMode::kAll;
  const std::string text = make_prelude(manifest, product, library);
  input.data.assign(text.begin(), text.end());
  input.source = library == LibrarySource::kPrelude ? "zep-pack (payload manifest and script library)"
                                                    : "zep-pack (payload manifest; the script library is the stub's)";
  return input;
}

// `library`: whether the stub the output is built on carries the script library.
Result<CheckedInputs> gather_checked_inputs(const PackOptions& options, Console& console, const char* consequence,
                                            LibrarySource library) {
  Result<std::vector<ResourceInput>> inputs = gather_inputs(options, console);
  if (!inputs) return inputs.error();
  Result<ProductIdentity> identity = read_identity(options.product_dir);
  if (!identity) return identity.error();
  CheckFindings found = check_inputs(*inputs, options.product_dir, console);

  const auto decided = [&](const char* type, const std::string& name) {
    const ResourceId t = *ResourceId::parse(type);
    const ResourceId n = *ResourceId::parse(name);
    const auto same = [&](const ResourceKey& k) { return k.matches(t, n); };
    return std::any_of(options.omit.begin(), options.omit.end(), same) ||
           std::any_of(options.extra.begin(), options.extra.end(), [&](const ExtraResource& x) { return same(x.key); });
  };
  std::optional<std::vector<ResourceInput>> uninstaller;
  if (has_uninstall_folder(options.product_dir) && !decided(kUninstallerType, "#" + std::to_string(kUninstallerId))) {
    const ResourceInput* skin = nullptr;
    for (const auto& in : *inputs) {
      if (is_resource(in, "UI", "ZIPRES")) skin = &in;
    }
    Result<std::vector<ResourceInput>> read =
        read_uninstaller(options.product_dir, skin, options.source_date_epoch, console);
    if (!read) return read.error();
    // Its messages name the uninstall/ files; a fault of the product's skin,
    // which it shares, is reported once.
    const CheckFindings u = check_inputs(*read, options.product_dir / "uninstall", console);
    const auto add_new = [](std::vector<std::string>& to, const std::vector<std::string>& from) {
      for (const auto& m : from) {
        if (std::find(to.begin(), to.end(), m) == to.end()) to.push_back(m);
      }
    };
    add_new(found.problems, u.problems);
    add_new(found.warnings, u.warnings);
    read->push_back(prelude_input(found.manifest, identity->info, library));
    uninstaller = std::move(*read);
  }
  if (!decided("SCRIPT", kPreludeName)) inputs->push_back(prelude_input(found.manifest, identity->info, library));

  for (const auto& w : found.warnings) console.warn(w);
  if (!found.problems.empty()) {
    if (!options.allow_incomplete) {
      for (const auto& p : found.problems) console.error(p);
      const std::size_t n = found.problems.size();
      return bad_input(options.product_dir.u8string() + ": " + std::to_string(n) + (n == 1 ? " problem" : " problems") +
                       " that setup.exe would fail on; " + consequence);
    }
    for (const auto& p : found.problems) console.warn(p);
  }
  return CheckedInputs{std::move(*inputs), std::move(*identity), found.problems.size(), std::move(uninstaller)};
}

// Takes out of a stub's resources what this run decides: the six product
// resources (a stub packed before carries them) and the omitted ones.
void drop_decided_resources(std::vector<ResourceEntry>& resources, const PackOptions& options, Console& console,
                            bool quiet) {
  std::string dropped;
  // Every resource this run may supply itself is listed, whether or not the run has an input for
  // it. An old uninstaller in the stub is therefore removed even if the product no longer has one.
  std::vector<std::pair<std::string, std::string>> decided;
  for (const auto& known : kProductResources) decided.emplace_back(known.type, known.name);
  decided.emplace_back("SCRIPT", kPreludeName);
  decided.emplace_back(kUninstallerType, "#" + std::to_string(kUninstallerId));
  for (const auto& [type, name] : decided) {
    if (remove_resources(resources, *ResourceId::parse(type), *ResourceId::parse(name)) != 0) {
      dropped += std::string(dropped.empty() ? "" : ", ") + type + "/" + name;
    }
  }
  // The uninstaller is built from the same stub before the installer; quiet keeps this note from
  // appearing twice.
  if (!dropped.empty() && !quiet) {
    console.note(options.stub.u8string() + " was packed before; its " + dropped +
                 " give way to this run's product resources");
  }
  // Runs after the note is composed, so plain omissions are removed without a message.
  for (const auto& k : options.omit) remove_resources(resources, k.type, k.name);
}

// Adds the inputs, scrambled, to `resources`. A later input replaces an
// earlier one for the same resource, so explicit resources win over the
// product's; either replaces the stub's. Returns what the output must hold.
std::vector<ExpectedResource> add_inputs(std::vector<ResourceEntry>& resources, std::vector<ResourceInput> inputs,
                                         PackReport& report) {
  // Kept apart from the stub's resources until the end, so that the kept list and expected_from
  // see only what the stub contributed.
  std::vector<ResourceEntry> additions;
  std::vector<ExpectedResource> added;
  for (auto& in : inputs) {
    ResourceEntry entry;
    entry.type = in.type;
    entry.name = in.name;
    // Has to be set before the comparisons below, which use the entry as their key.
    entry.language = kLanguageChinesePrc;
    const auto same = [&](const ResourceEntry& e) { return same_resource(e, entry); };
    // The four erasures keep additions, resources, added and report.added in step. If the old
    // record stayed in added, for instance, verify_packed would look for two resources where one
    // was written.
    additions.erase(std::remove_if(additions.begin(), additions.end(), same), additions.end());
    resources.erase(std::remove_if(resources.begin(), resources.end(), same), resources.end());
    added.erase(std::remove_if(added.begin(), added.end(), [&](const ExpectedResource& x) { return same(x.key); }),
                added.end());
    report.added.erase(std::remove_if(report.added.begin(), report.added.end(),
                                      [&](const PackedResource& p) { return p.key == entry.key(); }),
                       report.added.end());

    // Must come before the data is moved out and scrambled: the digest and size describe the plain
    // input. The entry is copied as a key while its data is still empty.
    added.push_back(ExpectedResource{entry, in.mode, content_digest(in.data, ScrambleMode::kNone), in.data.size()});
    PackedResource packed{entry.key(), in.data.size(), in.mode, in.source, std::nullopt};
    if (in.folder) packed.folder_bytes = in.folder->bytes;
    report.added.push_back(std::move(packed));
    entry.data = std::move(in.data);
    apply_scramble(entry.data, in.mode);
    additions.push_back(std::move(entry));
  }
  // What is left came from the stub. Keys already reported under identity are skipped, so the
  // summary does not show them as kept too.
  for (const auto& e : resources) {
    if (std::find(report.identity.begin(), report.identity.end(), e.key()) == report.identity.end()) {
      report.kept.push_back(e.key());
    }
  }
  // Has to run before the merge. Afterwards the list would also hold the scrambled additions, and
  // each would be expected twice, once with the wrong digest.
  std::vector<ExpectedResource> expected = expected_from(resources);
  expected.insert(expected.end(), added.begin(), added.end());
  merge_resources(resources, std::move(additions));
  return expected;
}

}  // namespace

namespace {

struct BuiltImage {
  std::vector<std::uint8_t> bytes;
  // Remains valid after signing, because a signature must leave the resources as they were.
  std::vector<ExpectedResource> expected;
};

// A stub that carries the script library reads packed scripts: the
// product's scripts and the prelude go in packed where that is smaller.
void pack_scripts(std::vector<ResourceInput>& inputs) {
  const ResourceId script = *ResourceId::parse("SCRIPT");
  for (auto& in : inputs) {
    if (compare_ids(in.type, script) != 0 || in.mode != ScrambleMode::kAll) continue;
    std::optional<std::vector<std::uint8_t>> packed = pack_script(in.data);
    if (!packed) continue;
    in.source += "; packed from " + std::to_string(in.data.size()) + " bytes";
    in.data = std::move(*packed);
  }
}

// The stub with `inputs` and the identity written in: a complete image.
Result<BuiltImage> build_image(const Stub& stub, std::vector<ResourceInput> inputs, const ProductIdentity& identity,
                               const PackOptions& options, Console& console, PackReport& report, bool quiet,
                               LibrarySource library) {
  if (library == LibrarySource::kStub) pack_scripts(inputs);
  std::vector<ResourceEntry> resources = stub.resources;
  drop_decided_resources(resources, options, console, quiet);
  const std::vector<ResourceEntry> before_identity = resources;
  if (Status s = apply_identity(resources, identity, quiet ? nullptr : &console); !s) return s.error();
  for (const auto& e : resources) {
    const bool unchanged = std::any_of(before_identity.begin(), before_identity.end(), [&](const ResourceEntry& b) {
      return same_resource(b, e) && b.data == e.data;
    });
    if (!unchanged) report.identity.push_back(e.key());
  }
  std::vector<ExpectedResource> expected = add_inputs(resources, std::move(inputs), report);
  Result<std::vector<std::uint8_t>> section = build_resource_section(std::move(resources), stub.plan.virtual_address);
  if (!section) return bad_input(options.stub.u8string() + ": " + section.error().message);
  Result<std::vector<std::uint8_t>> image = install_resource_section(stub.image, stub.plan, *section);
  if (!image) return image.error();
  return BuiltImage{std::move(*image), std::move(expected)};
}

// The uninstaller, checked (and signed when asked), compressed as the
// installer's input.
Result<ResourceInput> build_uninstaller(const Stub& stub, std::vector<ResourceInput> inputs,
                                        const ProductIdentity& identity, const PackOptions& options,
                                        Console& console, LibrarySource library) {
  PackOptions own = options;
  own.omit.clear();
  PackReport scratch;
  Result<BuiltImage> built = build_image(stub, std::move(inputs), identity, own, console, scratch, true, library);
  if (!built) return built.error();
  const std::string label = "the uninstaller";
  if (Status s = verify_packed(built->bytes, label, built->expected); !s) return s.error();
  if (options.sign_command) {
    Result<std::vector<std::uint8_t>> signed_bytes = sign_image(*options.sign_command, built->bytes, label, console);
    if (!signed_bytes) return signed_bytes.error();
    if (Status s = verify_packed(*signed_bytes, label, built->expected, true); !s) return bad_input(s.error().message);
    built->bytes = std::move(*signed_bytes);
  }
  ResourceInput input;
  input.type = *ResourceId::parse(kUninstallerType);
  input.name = ResourceId::from_number(static_cast<std::uint16_t>(kUninstallerId));
  input.mode = ScrambleMode::kHead;
  Result<std::vector<std::uint8_t>> packed = pack_uninstaller(built->bytes);
  if (!packed) return packed.error();
  input.data = std::move(*packed);
  input.source = (options.product_dir / "uninstall").u8string() + "/";
  return input;
}

}  // namespace

Result<PackReport> pack(const PackOptions& options, Console& console) {
  const auto start = std::chrono::steady_clock::now();
  PackReport report;
  if (options.sign_command) {
    if (Status s = check_sign_template(*options.sign_command); !s) return s.error();
  }

  // The stub first: a bad one fails before any compression work.
  Result<Stub> stub = load_stub(options.stub);
  if (!stub) return stub.error();
  const LibrarySource library = library_source(*stub, options);
  Result<CheckedInputs> checked = gather_checked_inputs(
      options, console, "no installer written (--allow-incomplete writes it anyway)", library);
  if (!checked) return checked.error();
  if (checked->uninstaller) {
    Result<ResourceInput> uninstaller =
        build_uninstaller(*stub, std::move(*checked->uninstaller), checked->identity, options, console, library);
    if (!uninstaller) return uninstaller.error();
    checked->inputs.push_back(std::move(*uninstaller));
  }
  Result<BuiltImage> built =
      build_image(*stub, std::move(checked->inputs), checked->identity, options, console, report, false, library);
  if (!built) return built.error();
  if (options.sign_command) {
    if (options.verify) {
      if (Status s = verify_packed(built->bytes, options.output.u8string(), built->expected); !s) return s.error();
    }
    Result<std::vector<std::uint8_t>> signed_bytes =
        sign_image(*options.sign_command, built->bytes, "the installer", console);
    if (!signed_bytes) return signed_bytes.error();
    built->bytes = std::move(*signed_bytes);
  }

  TempOutput output(options.output);
  if (Status s = output.write(built->bytes); !s) return s.error();
  report.output_size = built->bytes.size();
  built->bytes.clear();
  built->bytes.shrink_to_fit();
  if (options.verify) {
    Result<std::vector<std::uint8_t>> written = read_file(output.temp_path());
    if (!written) return io_error(written.error().message);
    if (Status s = verify_packed(*written, options.output.u8string(), built->expected, options.sign_command.has_value());
        !s) {
      return s.error();
    }
  }
  if (Status s = output.commit(); !s) return s.error();
  report.seconds = seconds_since(start);
  return report;
}

Result<std::size_t> check(const PackOptions& options, Console& console) {
  Result<CheckedInputs> checked = gather_checked_inputs(options, console, "not ready to pack", LibrarySource::kPrelude);
  if (!checked) return checked.error();
  return checked->problems_let_through;
}

std::string format_summary(const PackReport& report) {
  std::ostringstream out;
  for (const auto& r : report.added) {
    out << "  " << r.key << "  " << human_size(r.size) << "  (scrambled: " << to_string(r.mode) << "; from " << r.source;
    if (r.folder_bytes) {
      char ratio[32];
      // An empty folder has nothing to divide by and is shown as 100.0%. Otherwise 250 bytes
      // stored for 1000 bytes of files gives 25.0%.
      std::snprintf(ratio, sizeof ratio, "%.1f%%", *r.folder_bytes == 0 ? 100.0 : 100.0 * r.size / *r.folder_bytes);
      out << ", " << human_size(*r.folder_bytes) << " of files, compressed to " << ratio;
    }
    out << ")\n";
  }
  if (!report.identity.empty()) {
    out << "  from product.ico / product.json:";
    for (const auto& k : report.identity) out << ' ' << k;
    out << '\n';
  }
  if (!report.kept.empty()) {
    out << "  kept from the stub:";
    for (const auto& k : report.kept) out << ' ' << k;
    out << '\n';
  }
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f s", report.seconds);
  out << "  output " << human_size(report.output_size) << " in " << seconds << '\n';
  return out.str();
}

}  // namespace zep::pack
