// Decryption of small files encrypted by qpdf from one plain file: object 2
// is the information dictionary (/Title (Secret title)), 3 the XMP stream,
// 6 the page content, 7 the encryption dictionary.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>

#include "pdf_reader/security.hpp"

namespace pdf_reader {
namespace {

// Plaintext expected from page content stream object 6 in every fixture, whatever the revision or
// cipher.
const char* kContent = "BT /F1 12 Tf 72 720 Td (Hello, encrypted world) Tj ET";

// Reads a fixture's whole contents from the directory named by PDF_READER_TEST_DATA. Binary mode
// keeps the encrypted bytes unaltered. A file that cannot be opened yields an empty string, which
// the first test's ASSERT_FALSE(f.file.empty()) catches.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(PDF_READER_TEST_DATA) + "/" + name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A minimal reader for the direct objects of these fixtures: dictionaries,
// arrays, names, integers, booleans and hexadecimal strings.
class MiniParser {
 public:
  MiniParser(std::string_view s, size_t pos) : s_(s), pos_(pos) {}
  // Skips leading whitespace, parses one object and leaves pos_ just past it. "<<" is tested
  // before a single '<' so that a dictionary is not read as a hex string. Dictionary entries
  // alternate a name key and a value until ">>".
  PdfObject parse() {
    skip();
    if (s_.compare(pos_, 2, "<<") == 0) {
      pos_ += 2;
      PdfDictionary d;
      for (skip(); s_.compare(pos_, 2, ">>") != 0; skip()) {
        std::string key = parse().as_name()->bytes;
        d.set(key, parse());
      }
      pos_ += 2;
      return PdfObject::dictionary(std::move(d));
    }
    char c = s_[pos_];
    if (c == '[') {
      ++pos_;
      PdfArray a;
      for (skip(); s_[pos_] != ']'; skip()) a.push_back(parse());
      ++pos_;
      return PdfObject::array(std::move(a));
    }
    // A name runs up to whitespace or a delimiter, so "/Filter/Standard" gives Filter and then
    // Standard as the next token.
    if (c == '/') {
      size_t start = ++pos_;
      while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_])) &&
             std::string_view("/<>[]()").find(s_[pos_]) == std::string_view::npos)
        ++pos_;
      return PdfObject::name(std::string(s_.substr(start, pos_ - start)));
    }
    if (c == '<') {
      std::string bytes;
      // Each pair of hex digits becomes one byte; for example, "<4142>" gives the two bytes "AB".
      for (++pos_; s_[pos_] != '>'; pos_ += 2) bytes.push_back(static_cast<char>(std::stoi(std::string(s_.substr(pos_, 2)), nullptr, 16)));
      ++pos_;
      return PdfObject::string(bytes, true);
    }
    // The comma operator advances past the keyword before returning the boolean.
    if (s_.compare(pos_, 4, "true") == 0) return pos_ += 4, PdfObject::boolean(true);
    if (s_.compare(pos_, 5, "false") == 0) return pos_ += 5, PdfObject::boolean(false);
    size_t start = pos_;
    if (s_[pos_] == '-') ++pos_;
    while (std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    int64_t n = std::stoll(std::string(s_.substr(start, pos_ - start)));
    // The position right after the integer is saved so it can be restored when no "g R" follows.
    size_t save = pos_;
    skip();
    // "n g R"
    size_t gstart = pos_;
    while (std::isdigit(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    // For "7 0 R" this reads 7, then generation 0, then R, giving reference {7, 0}. In "[1 2]" the
    // 2 is scanned as a generation, but no R follows, so pos_ returns to just after 1 and 2 is
    // parsed next as its own integer.
    if (pos_ > gstart) {
      size_t gend = pos_;
      skip();
      if (s_[pos_] == 'R') {
        ++pos_;
        return PdfObject::reference({static_cast<uint32_t>(n), static_cast<uint16_t>(std::stoi(std::string(s_.substr(gstart, gend - gstart))))});
      }
    }
    pos_ = save;
    return PdfObject::integer(n);
  }
  // Fixture::stream uses this to search for the stream keyword after the dictionary.
  size_t pos() const { return pos_; }

 private:
  void skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  std::string_view s_;
  size_t pos_;
};

// Locates objects by the text "\nN 0 obj\n", so only generation-0 objects whose header stands on
// its own line are found.
struct Fixture {
  std::string file;
  PdfObject object(int num) const {
    size_t at = file.find("\n" + std::to_string(num) + " 0 obj\n");
    // at points at the newline before the header, so the next newline after at + 1 ends the header
    // line and parsing starts on the following line.
    return MiniParser(file, file.find('\n', at + 1) + 1).parse();
  }
  // The dictionary and raw data of a stream object.
  std::pair<PdfDictionary, std::string> stream(int num) const {
    size_t at = file.find("\n" + std::to_string(num) + " 0 obj\n");
    MiniParser p(file, file.find('\n', at + 1) + 1);
    PdfDictionary d = *p.parse().as_dictionary();
    // Adding 7 skips "stream\n". /Length must be a direct integer here, so the substring is
    // exactly the stored, still encrypted bytes.
    size_t data = file.find("stream\n", p.pos()) + 7;
    return {d, file.substr(data, static_cast<size_t>(*d.get("Length")->as_integer()))};
  }
  std::string first_id() const {
    // rfind takes the last trailer, and adding 7 skips the keyword so that the parse starts at its
    // dictionary.
    size_t t = file.rfind("trailer");
    PdfObject trailer = MiniParser(file, t + 7).parse();
    // The first string of the /ID array is passed to create as the file identifier.
    return std::string((*trailer.as_dictionary()->get("ID")->as_array())[0].as_string()->bytes);
  }
};

TEST(Security, DecryptsEveryRevisionWithEmptyUserPassword) {
  struct Case {
    const char* file;
    int revision;
    SecurityHandler::Method method;
    size_t key_bytes;
    bool metadata_encrypted;
  } cases[] = {
      {"encrypted-r2-rc4-40.pdf", 2, SecurityHandler::Method::Rc4, 5, true},
      {"encrypted-r3-rc4-128.pdf", 3, SecurityHandler::Method::Rc4, 16, true},
      {"encrypted-r4-rc4-128.pdf", 4, SecurityHandler::Method::Rc4, 16, true},
      {"encrypted-r4-aes128-clear-metadata.pdf", 4, SecurityHandler::Method::AesV2, 16, false},
      {"encrypted-r5-aes256.pdf", 5, SecurityHandler::Method::AesV3, 32, true},
      {"encrypted-r6-aes256.pdf", 6, SecurityHandler::Method::AesV3, 32, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    Fixture f{read_fixture(c.file)};
    ASSERT_FALSE(f.file.empty());
    PdfObject encrypt = f.object(7);
    // The test name says the empty user password must authenticate each fixture here.
    auto h = SecurityHandler::create(*encrypt.as_dictionary(), f.first_id(), nullptr);
    ASSERT_TRUE(h) << h.error().text();
    EXPECT_EQ(h->revision(), c.revision);
    EXPECT_EQ(h->string_method(), c.method);
    EXPECT_EQ(h->file_key().size(), c.key_bytes);
    // Going through int64_t sign-extends -4, so the expected value is 0xFFFFFFFFFFFFFFFC.
    EXPECT_EQ(h->permissions(), static_cast<uint64_t>(int64_t{-4}));
    EXPECT_EQ(h->encrypt_metadata(), c.metadata_encrypted);

    std::string title(f.object(2).as_dictionary()->get("Title")->as_string()->bytes);
    // Each string or stream is decrypted with its own object and generation numbers, here {2, 0}.
    auto plain_title = h->decrypt_string(title, {2, 0});
    ASSERT_TRUE(plain_title) << plain_title.error().text();
    EXPECT_EQ(*plain_title, "Secret title");

    auto [content_dict, content] = f.stream(6);
    auto plain_content = h->decrypt_stream(content, {6, 0}, content_dict);
    ASSERT_TRUE(plain_content) << plain_content.error().text();
    EXPECT_EQ(*plain_content, kContent);

    auto [xmp_dict, xmp] = f.stream(3);
    auto plain_xmp = h->decrypt_stream(xmp, {3, 0}, xmp_dict);
    ASSERT_TRUE(plain_xmp) << plain_xmp.error().text();
    EXPECT_EQ(plain_xmp->substr(0, 9), "<?xpacket");
    // With metadata left clear, the stored XMP is already plain, so decrypt_stream must return it
    // byte for byte.
    if (!c.metadata_encrypted) {
      EXPECT_EQ(*plain_xmp, xmp);
    }

    // The wrong object number gives a different key (but for AESV3).
    auto wrong = h->decrypt_string(title, {5, 0});
    if (c.method != SecurityHandler::Method::AesV3) {
      // Either an error or bytes other than the title are accepted, as long as the wrong number
      // does not reproduce the plaintext.
      EXPECT_TRUE(!wrong || *wrong != "Secret title");
    }
  }
}

TEST(Security, RejectsUserPasswordsAndUnsupportedHandlers) {
  Fixture f{read_fixture("encrypted-r4-user-password.pdf")};
  auto h = SecurityHandler::create(*f.object(7).as_dictionary(), f.first_id(), nullptr);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().kind, ErrorKind::Encryption);

  // The right handler with the wrong /ID does not authenticate either.
  Fixture r3{read_fixture("encrypted-r3-rc4-128.pdf")};
  // Changing only the identifier makes create fail with an Encryption error, so the /ID takes part
  // in authentication.
  EXPECT_EQ(SecurityHandler::create(*r3.object(7).as_dictionary(), "other id", nullptr).error().kind,
            ErrorKind::Encryption);

  // Each case overrides one entry of a dictionary that otherwise authenticates, so any failure is
  // due to that entry alone.
  PdfDictionary base = *r3.object(7).as_dictionary();
  struct Case {
    const char* key;
    PdfObject value;
  } cases[] = {
      {"Filter", PdfObject::name("Adobe.PubSec")},
      {"R", PdfObject::integer(7)},
      {"V", PdfObject::integer(3)},
      {"Length", PdfObject::integer(44)},
      {"U", PdfObject::string("short", false)},
      {"P", PdfObject::name("x")},
  };
  for (const auto& c : cases) {
    // A fresh copy per case keeps earlier overrides from leaking into later cases.
    PdfDictionary d = base;
    d.set(c.key, c.value);
    auto bad = SecurityHandler::create(d, r3.first_id(), nullptr);
    ASSERT_FALSE(bad) << c.key;
    EXPECT_EQ(bad.error().kind, ErrorKind::Encryption) << c.key;
  }
}

TEST(Security, TruncatedAesDataAndCryptFilters) {
  Fixture f{read_fixture("encrypted-r4-aes128-clear-metadata.pdf")};
  auto h = SecurityHandler::create(*f.object(7).as_dictionary(), f.first_id(), nullptr);
  ASSERT_TRUE(h);
  std::string title(f.object(2).as_dictionary()->get("Title")->as_string()->bytes);
  // 32 bytes here is an initialisation vector plus one 16-byte block, so the lengths below fall
  // short of or between whole blocks.
  ASSERT_EQ(title.size(), 32u);
  for (size_t n : {1u, 15u, 17u, 31u}) {
    auto r = h->decrypt_string(std::string_view(title).substr(0, n), {2, 0});
    // Truncated data must fail with a Decode error, not an Encryption error.
    ASSERT_FALSE(r) << n;
    EXPECT_EQ(r.error().kind, ErrorKind::Decode);
  }
  // Only the initialisation vector: nothing to decrypt.
  EXPECT_EQ(*h->decrypt_string(std::string_view(title).substr(0, 16), {2, 0}), "");
  // Empty input also gives empty output rather than an error.
  EXPECT_EQ(*h->decrypt_string("", {2, 0}), "");

  // A stream whose /Crypt filter names /Identity is not decrypted; a
  // cross-reference stream never is.
  auto [dict, content] = f.stream(6);
  PdfDictionary identity = dict;
  PdfDictionary parms;
  parms.set("Name", PdfObject::name("Identity"));
  // The /Crypt filter is given as a one-element array whose matching /DecodeParms dictionary names
  // the crypt filter to use.
  identity.set("Filter", PdfObject::array({PdfObject::name("Crypt")}));
  identity.set("DecodeParms", PdfObject::array({PdfObject::dictionary(parms)}));
  // "plain" is not valid ciphertext, so getting it back unchanged shows the data was passed
  // through.
  EXPECT_EQ(*h->decrypt_stream("plain", {6, 0}, identity), "plain");
  PdfDictionary xref = dict;
  // Only /Type changes; the original /Filter stays in place.
  xref.set("Type", PdfObject::name("XRef"));
  EXPECT_EQ(*h->decrypt_stream("plain", {6, 0}, xref), "plain");
  // Naming the file's own crypt filter decrypts as usual.
  parms.set("Name", PdfObject::name("StdCF"));
  // /DecodeParms is set again so that it names StdCF instead of Identity.
  identity.set("DecodeParms", PdfObject::array({PdfObject::dictionary(parms)}));
  EXPECT_EQ(*h->decrypt_stream(content, {6, 0}, identity), kContent);
}

}  // namespace
}  // namespace pdf_reader
