// The updater's plain logic: versions, server addresses, manifests, minisign
// signatures made by the real minisign tool, and the tar.gz package reader.
// The updater against real update servers is in tests/app/updater/.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "app/minisign.h"
#include "app/update_manifest.h"
#include "app/updater.h"
#include "platform/file_text.h"
#include "platform/signature.h"
#ifndef _WIN32
#include "platform/tar_gz.h"
#endif
#include "support/subprocess.h"

namespace vokar::app {
namespace {

// The span points into the string's own storage and copies nothing, so the string must outlive its
// use. A temporary, as in bytes_of(data + "!"), lasts until the end of the full expression, which
// is long enough for a verify call but not for a span kept in a variable.
std::span<const uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

#ifndef _WIN32
// Goes through the shell with all output discarded, so a failing command shows up only as a
// non-zero result. The value is what std::system gives, not a plain exit code, so callers compare
// it with 0 and nothing else. Arguments must arrive already quoted where the shell needs it.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
#endif

TEST(SemVer, ParsesOnlySemanticVersions) {
  // Numeric pre-release parts may not start with a zero but build data may, which is why
  // "1.0.0+001" is here while "1.2.3-01" is in the list below.
  for (const char* good : {"0.1.0", "1.2.3", "10.20.30", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-0.3.7",
                           "1.0.0-x.7.z.92", "1.0.0+20130313144700", "1.0.0-beta+exp.sha.5114f85",
                           "1.0.0+001"})
    EXPECT_TRUE(parse_semver(good)) << good;
  // Each entry breaks one rule: the count of parts, a prefix, leading zeros, empty or illegal
  // identifiers, a leading blank, a sign. The last has a 20-digit major number, larger than 64
  // bits can hold, and must be refused rather than wrapped.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
                          "1.2.3-01", "1.2.3+", "1.2.3-a..b", "1.2.3-a_b", " 1.2.3", "1.2.-3",
                          "99999999999999999999.0.0"})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

TEST(SemVer, OrdersByPrecedence) {
  // semver.org's own example, in ascending order, then the numeric parts.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1",        "1.1.0",         "1.10.0",           "2.0.0"};
  // Compares neighbours in both directions, so a new version must be inserted at its exact place
  // in the list. The 12 entries give 11 pairs. "beta.2" before "beta.11" holds only if numeric
  // parts compare as numbers, since as text "11" would come first.
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    auto a = *parse_semver(ordered[i]);
    auto b = *parse_semver(ordered[i + 1]);
    EXPECT_LT(compare_semver(a, b), 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_GT(compare_semver(b, a), 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // A result of 0 therefore means equal precedence, not equal text.
  EXPECT_EQ(compare_semver(*parse_semver("1.2.3+a"), *parse_semver("1.2.3+b")), 0) << "build data is ignored";
}

TEST(UpdateServers, TemplatesAreFilledAndListsSplit) {
  // The target placeholder occurs twice, so filling must replace each occurrence and not just the
  // first.
  EXPECT_EQ(fill_endpoint("https://u.example/{{target}}/{{arch}}/{{current_version}}?b={{bundle_type}}&t={{target}}",
                          "1.2.3", "linux", "x86_64", "tar.gz"),
            "https://u.example/linux/x86_64/1.2.3?b=tar.gz&t=linux");
  // The semicolons cut this into four pieces, of which one is empty and one is a blank. Both are
  // dropped, the other two lose their outer blanks, and the placeholder stays unfilled at this
  // stage.
  EXPECT_EQ(split_endpoints(" https://a/{{target}} ;;https://b/ ; "),
            (std::vector<std::string>{"https://a/{{target}}", "https://b/"}));
  EXPECT_TRUE(split_endpoints(" ; ").empty());
}

TEST(UpdateManifest, ReadsThePlatformEntryAndRefusesWhatIsNotAManifest) {
  // The unknown member "extra" must not cause a refusal, and the Windows entry beside the
  // requested one must not leak into the result.
  auto m = parse_manifest(R"({"version":"1.4.0","notes":"Faster receipts","pub_date":"2025-03-01T10:00:00Z",
      "extra":1,"platforms":{"linux-x86_64":{"url":"https://d/v.tar.gz","signature":"sig"},
      "windows-x86_64":{"url":"https://d/v.exe","signature":"w"}}})",
                          "linux-x86_64");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version, "1.4.0");
  EXPECT_EQ(m->notes, "Faster receipts");
  EXPECT_EQ(m->pub_date, "2025-03-01T10:00:00Z");
  EXPECT_EQ(m->url, "https://d/v.tar.gz");
  EXPECT_EQ(m->signature, "sig");

  auto bare = parse_manifest(R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
                             "linux-x86_64");
  ASSERT_TRUE(bare);
  // Notes and date are optional: leaving them out gives empty optionals, whereas notes of the
  // wrong type, as in the list below, make the whole manifest invalid.
  EXPECT_FALSE(bare->notes);
  EXPECT_FALSE(bare->pub_date);

  // A well-formed manifest without this platform gets its own message, distinct from the one for
  // malformed answers.
  EXPECT_EQ(parse_manifest(R"({"version":"1.4.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})",
                           "linux-x86_64")
                .error(),
            "The update server offers no package for this computer.");
  const std::string invalid = "The update server's answer is not a valid update description.";
  // Covers bodies that are not JSON objects, versions that are not semantic or not strings, and
  // missing or empty package fields. A "platforms" array counts as malformed, not as a missing
  // package. The repeated "version" is refused outright, so neither 1.4.0 nor 9.0.0 is picked.
  for (const char* body : {
           "", "[]", "<html>", R"({"version":"1.4","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
           R"({"version":140,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
           R"({"version":"1.4.0","notes":5,"platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
           R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"","signature":"s"}}})",
           R"({"version":"1.4.0","platforms":{"linux-x86_64":{"url":"u"}}})",
           R"({"version":"1.4.0","platforms":[]})",
           R"({"version":"1.4.0","version":"9.0.0","platforms":{"linux-x86_64":{"url":"u","signature":"s"}}})",
       })
    EXPECT_EQ(parse_manifest(body, "linux-x86_64").error(), invalid) << body;
}

TEST(UpdateManifest, TrustedCommentMustNameTheVersionAsAWord) {
  EXPECT_TRUE(trusted_comment_names("vokarstand 1.4.0 linux-x86_64", "1.4.0"));
  EXPECT_TRUE(trusted_comment_names("1.4.0", "1.4.0"));
  // Tabs separate words just as blanks do.
  EXPECT_TRUE(trusted_comment_names("timestamp:1\t1.4.0\tx", "1.4.0"));
  // The version must match a whole word: "1.4.01" and "11.4.0" contain the text 1.4.0 but are
  // other versions, and a hyphen does not end a word, so "1.4.0-rc.1" does not pass for the
  // release.
  for (const char* other : {"vokarstand 1.4.01", "vokarstand 11.4.0", "vokarstand-1.4.0", "1.4.0-rc.1", "", "1.4"})
    EXPECT_FALSE(trusted_comment_names(other, "1.4.0")) << other;
}

// Signatures the real minisign tool made once (`minisign -G -W`, then
// `minisign -S [-l] -t 'vokarstand 1.4.0'` over the text "the new
// program"), so that both systems hold their checks to them; the cases
// further down make fresh ones where the tool runs.
constexpr const char* kFixtureKey = "RWTwbYkOo1Bwh3W1ea7jZAFq61Woxaq7mivj7ocPaAYPdG+kRdRYMCMU";
constexpr const char* kFixtureOtherKey = "RWTHe5TEtSsE0YDdXlSRUmERFsC213AI/kjFSxuovshC/NRjKzU6ll5m";
constexpr const char* kFixturePrehashed =
    "untrusted comment: signature from minisign secret key\n"
    "RUTwbYkOo1Bwh7Peby/KBKFGdVQpQLoRnASJihfwLvYrtvEesEBqWJ95lQAOvxFRlmTRYbqJtvYl4ZbeD9btwJ3NsjM7ps75AgA=\n"
    "trusted comment: vokarstand 1.4.0\n"
    "JUL3nWyeaNlPlNJ74YBBuLbFxyahBNugDsd2fgbLZJihKLP8pm51ub9bCLoqUee/EYrSb5fx3q3PBzMUiEhkAQ==\n";
constexpr const char* kFixtureLegacy =
    "untrusted comment: signature from minisign secret key\n"
    "RWTwbYkOo1Bwhw5rTdFkQcEm0YALWenKzx9X4Rb7EV5uul99b/bXYZtSH1Y23/tRgLn1io59xEGnnOWrPzvOC9T+0L6EcjnYwgo=\n"
    "trusted comment: vokarstand 1.4.0\n"
    "7umSbrj16ZLAGg1lx2VU2j5sWkXlLgIFkxV7Ev0jbILiP7FVUW0hRN1v5yKOGeZ++69ob5YKDxGngJERdh5VCw==\n";

TEST(MinisignFixtures, VerifyAndRefuseTamperedSignaturesAndWrongKeys) {
  // Must stay byte for byte the text that was signed, with no line end, or the fixtures stop
  // verifying.
  const std::string data = "the new program";
  auto key = minisign::parse_public_key(kFixtureKey);
  auto other = minisign::parse_public_key(kFixtureOtherKey);
  ASSERT_TRUE(key && other);
  for (const char* text : {kFixturePrehashed, kFixtureLegacy}) {
    auto sig = minisign::parse_signature(text);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(minisign::verify(*key, *sig, bytes_of(data)), minisign::Verdict::kValid);
    EXPECT_EQ(minisign::verify(*key, *sig, bytes_of("the new program!")), minisign::Verdict::kBadSignature);
    // Tampered signatures: any bit of the file's signature or of the global
    // one (over the signature and the trusted comment).
    for (std::size_t at : {std::size_t{0}, std::size_t{31}, std::size_t{32}, std::size_t{63}}) {
      // Starts from an untouched copy, so exactly one bit differs from the valid signature.
      auto tampered = *sig;
      // The offsets are the first and last bytes of each 32-byte half of the 64-byte signature, so
      // a check that skipped either half would show.
      tampered.signature[at] ^= 0x01;
      EXPECT_EQ(minisign::verify(*key, tampered, bytes_of(data)), minisign::Verdict::kBadSignature) << at;
      // Restores the file's signature before changing the global one. Otherwise the refusal could
      // come from the earlier change and prove nothing about the second check.
      tampered = *sig;
      tampered.global_signature[at] ^= 0x80;
      EXPECT_EQ(minisign::verify(*key, tampered, bytes_of(data)), minisign::Verdict::kBadSignature) << at;
    }
    // The wrong key: another key's id is refused as such; another key's
    // bytes under our id fail on the signature itself.
    EXPECT_EQ(minisign::verify(*other, *sig, bytes_of(data)), minisign::Verdict::kOtherKey);
    auto impostor = *other;
    // With matching ids the verdict can no longer be kOtherKey, so the refusal has to come from
    // the signature check.
    impostor.key_id = key->key_id;
    EXPECT_EQ(minisign::verify(impostor, *sig, bytes_of(data)), minisign::Verdict::kBadSignature);
  }
}

// These cases need the minisign and tar tools, which only the Linux build
// has here (and Windows reads no tar.gz packages).
#ifndef _WIN32
// A key pair and signatures made by the real minisign tool.
class Minisign : public ::testing::Test {
 protected:
  // The -W option makes keys without a password, so the tool does not stop to ask for one. A
  // failed ASSERT here also keeps the test body from running without its files.
  void SetUp() override {
    ASSERT_EQ(run("minisign -G -W -p " + path("k.pub") + " -s " + path("k.key")), 0) << "minisign missing?";
    ASSERT_EQ(run("minisign -G -W -p " + path("other.pub") + " -s " + path("other.key")), 0);
    // The temporary stream closes at the end of this statement, so the content is on disk before
    // sign() reads it. No line end is written, to match the data strings in the tests.
    std::ofstream(path("package")) << "the new program";
  }
  std::string path(const std::string& name) const { return dir_.path() + "/" + name; }
  // Every call uses the same package.minisig, so callers keep the returned text rather than the
  // file. The comment goes between single quotes in the shell and must not contain one. If the
  // file can't be read the result is empty, which parse_signature refuses.
  std::string sign(const std::string& key, const std::string& comment, bool legacy = false) {
    std::string sig = path("package.minisig");
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + path(key) + " -m " +
                  path("package") + " -x " + sig + " -t '" + comment + "'"),
              0);
    return platform::read_file_text(sig).value_or("");
  }
  // The key is on the second line of the file, after a comment line. A key that does not parse is
  // recorded as a failure, but the test goes on with a default-made key, because ASSERT cannot be
  // used in a function that returns a value.
  minisign::PublicKey key(const std::string& name = "k.pub") {
    std::ifstream in(path(name));
    std::string comment, line;
    std::getline(in, comment);
    std::getline(in, line);
    auto parsed = minisign::parse_public_key(line);
    EXPECT_TRUE(parsed) << line;
    return parsed.value_or(minisign::PublicKey{});
  }
  testing::TempDir dir_;
};

TEST_F(Minisign, PrehashedAndLegacySignaturesVerify) {
  const std::string data = "the new program";
  for (bool legacy : {false, true}) {
    auto sig = minisign::parse_signature(sign("k.key", "vokarstand 1.4.0", legacy));
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->prehashed, !legacy);
    EXPECT_EQ(sig->trusted_comment, "vokarstand 1.4.0");
    EXPECT_EQ(minisign::verify(key(), *sig, bytes_of(data)), minisign::Verdict::kValid) << legacy;
    EXPECT_EQ(minisign::verify(key(), *sig, bytes_of(data + "!")), minisign::Verdict::kBadSignature) << legacy;
  }
}

TEST_F(Minisign, OtherKeysAndAlteredCommentsFail) {
  const std::string data = "the new program";
  auto theirs = minisign::parse_signature(sign("other.key", "vokarstand 1.4.0"));
  ASSERT_TRUE(theirs);
  EXPECT_EQ(minisign::verify(key(), *theirs, bytes_of(data)), minisign::Verdict::kOtherKey);

  // Their signature relabelled with our key id still fails on the key itself.
  auto relabelled = *theirs;
  relabelled.key_id = key().key_id;
  EXPECT_EQ(minisign::verify(key(), relabelled, bytes_of(data)), minisign::Verdict::kBadSignature);

  // The trusted comment is signed: changing it (say, to another version) breaks it.
  auto ours = minisign::parse_signature(sign("k.key", "vokarstand 1.4.0"));
  ASSERT_TRUE(ours);
  auto altered = *ours;
  // Both signatures stay as they were, so only the global one, which covers the comment, can catch
  // this.
  altered.trusted_comment = "vokarstand 9.9.9";
  EXPECT_EQ(minisign::verify(key(), altered, bytes_of(data)), minisign::Verdict::kBadSignature);
}

TEST_F(Minisign, DamagedTextsAreRefused) {
  std::string good = sign("k.key", "vokarstand 1.4.0");
  ASSERT_TRUE(minisign::parse_signature(good));
  std::string crlf;
  for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_TRUE(minisign::parse_signature(crlf)) << "CRLF line ends are fine";

  auto lines = [&] {
    std::vector<std::string> out;
    std::size_t at = 0;
    // Collects only text that ends in a newline; anything after the last one would be dropped. The
    // check for four lines below guards the indexing that follows.
    for (std::size_t nl; (nl = good.find('\n', at)) != std::string::npos; at = nl + 1)
      out.push_back(good.substr(at, nl - at));
    return out;
  }();
  ASSERT_EQ(lines.size(), 4u);
  auto join = [](std::vector<std::string> l) {
    std::string s;
    for (auto& x : l) s += x + "\n";
    return s;
  };
  // Each text spoils one thing in a good signature. Cutting to 20 base64 characters still decodes,
  // to 15 bytes, so the length is what fails. "AAAA" replaces three bytes without changing the
  // length, so there the algorithm mark is what fails.
  std::vector<std::string> damaged = {
      "",
      lines[0] + "\n" + lines[1] + "\n",                                   // no trusted comment
      join({"comment: x", lines[1], lines[2], lines[3]}),                  // not an untrusted comment
      join({lines[0], lines[1], "comment: x", lines[3]}),                  // not a trusted comment
      join({lines[0], lines[1].substr(0, 20), lines[2], lines[3]}),        // short signature
      join({lines[0], "AAAA" + lines[1].substr(4), lines[2], lines[3]}),   // neither Ed nor ED
      join({lines[0], lines[1], lines[2], lines[3].substr(4)}),            // short comment signature
      join({lines[0], lines[1], lines[2], lines[3], "extra"}),
  };
  for (const auto& text : damaged) EXPECT_FALSE(minisign::parse_signature(text)) << text;

  // The last key has 57 characters, one more than the 56 that a 42-byte key takes in base64.
  for (const char* key : {"", "RWQ", "not base64!", "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3x"})
    EXPECT_FALSE(minisign::parse_public_key(key)) << key;
}

#endif  // _WIN32

TEST(Updater, NotSetUpWithoutKeyOrServers) {
  // Well formed, so each refusal below comes from the one argument that is spoiled there.
  const std::string key = "RWQ5zb9TVzL6kcwBpv3ogu+epNIWD0x8hmhmYtIG0ga3FGwhYhenWGff";
  // A build that cannot check signatures would set up no updater.
  EXPECT_EQ(static_cast<bool>(Updater::create(key, "https://u.example/{{target}}", "1.0.0", "/x/vokarstand")),
            platform::signature::signature_checks_available());
  EXPECT_FALSE(Updater::create("", "https://u.example/{{target}}", "1.0.0", "/x/vokarstand"));
  EXPECT_FALSE(Updater::create(key, "", "1.0.0", "/x/vokarstand"));
  // Not an empty string, but it splits into no servers at all, so it must count as none.
  EXPECT_FALSE(Updater::create(key, " ; ", "1.0.0", "/x/vokarstand"));
  EXPECT_FALSE(Updater::create("RWQ5zb9T", "https://u.example/", "1.0.0", "/x/vokarstand"));
}

#ifndef _WIN32
TEST(UpdatePackage, TheProgramIsTakenFromATarGz) {
  testing::TempDir dir;
  auto p = [&](const std::string& n) { return dir.path() + "/" + n; };
  std::filesystem::create_directories(p("pkg/docs"));
  std::ofstream(p("pkg/docs/README")) << "read me";
  // 300000 is not a multiple of tar's 512-byte blocks: the last block holds 480 bytes and 32 of
  // padding, so the reader must cut at the size in the header. The pattern runs through all 256
  // byte values, zero included, which would expose any handling as text.
  std::string program(300000, '\0');
  for (std::size_t i = 0; i < program.size(); ++i) program[i] = static_cast<char>(i * 7);
  std::ofstream(p("pkg/vokarstand"), std::ios::binary) << program;
  // Here the program comes after a directory and another file and is stored as "./vokarstand", yet
  // it must be found as "vokarstand". The pax archive below has it first under its plain name, in
  // a format that can add extended header records to step over.
  ASSERT_EQ(run("tar -C " + p("pkg") + " -czf " + p("a.tar.gz") + " docs ./vokarstand"), 0);
  ASSERT_EQ(run("tar -C " + p("pkg") + " --format=pax -czf " + p("pax.tar.gz") + " vokarstand docs"), 0);
  ASSERT_EQ(run("tar -C " + p("pkg") + " -czf " + p("none.tar.gz") + " docs"), 0);

  for (const char* name : {"a.tar.gz", "pax.tar.gz"}) {
    auto tgz = platform::read_file_text(p(name)).value();
    auto tar = platform::gunzip(tgz, 10u << 20);
    ASSERT_TRUE(tar) << tar.error();
    auto file = platform::tar_file(*tar, "vokarstand");
    ASSERT_TRUE(file) << name << ": " << file.error();
    EXPECT_TRUE(*file == program) << name;
  }
  auto tgz = platform::read_file_text(p("a.tar.gz")).value();
  // The limit applies to the unpacked size, and 100000 is less than the program alone.
  EXPECT_EQ(platform::gunzip(tgz, 100000).error(), "the unpacked data is too large");
  EXPECT_FALSE(platform::gunzip(tgz.substr(0, tgz.size() / 2), 10u << 20)) << "cut short";
  EXPECT_FALSE(platform::gunzip("not gzip at all", 10u << 20));

  auto tar = platform::gunzip(tgz, 10u << 20).value();
  std::string bad_header = tar;
  bad_header[0] ^= 1;  // the first header's checksum no longer matches
  EXPECT_EQ(platform::tar_file(bad_header, "vokarstand").error(), "the archive is damaged");
  // The program makes up nearly all of the archive, so half of it ends within the program's data,
  // after an intact header. The reader must notice that the promised size is not there instead of
  // returning a short file.
  EXPECT_EQ(platform::tar_file(tar.substr(0, tar.size() / 2), "vokarstand").error(), "the archive is damaged")
      << "cut inside the program";
  auto none = platform::gunzip(platform::read_file_text(p("none.tar.gz")).value(), 10u << 20).value();
  // An intact archive without the program gets a different error from a damaged one.
  EXPECT_EQ(platform::tar_file(none, "vokarstand").error(), "the archive holds no file vokarstand");
}
#endif  // _WIN32

}  // namespace
}  // namespace vokar::app
