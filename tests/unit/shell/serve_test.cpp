#include "shell/assets/serve.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

#include "core/launcher_version.h"
#include "fakes/platform/temp_files.h"
#include "shell/description.h"
#include "update/version.h"

namespace ov::shell {
namespace {

std::string brotli(const std::string& in) {
  size_t size = BrotliEncoderMaxCompressedSize(in.size()) + 16;
  std::string out(size, '\0');
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                                    reinterpret_cast<const uint8_t*>(in.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

const std::string kIndex =
    "<!DOCTYPE html>\n<html lang=\"vi\"><head><meta charset=\"UTF-8\"></head>"
    "<body><div id=\"root\"></div></body></html>";
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-picture";
const std::string kTtf = std::string("\x00\x01\x00\x00\x00\x0c", 6) + "font-tables";
const std::string kIco = std::string("\x00\x00\x01\x00\x05\x00", 6) + "icon";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 430 82\"/>";

// A small table built the way the build builds it: sorted keys, Brotli-compressed bytes.
class Fixture {
 public:
  explicit Fixture(bool with_index = true, bool corrupt_index = false) {
    std::map<std::string, std::string> files = {
        {"/assets/index-abc.js", "export const x = 1;"},
        {"/assets/index-abc.css", "body{color:red}"},
        {"/assets/rex.png", kPng},
        {"/assets/steam.ico", kIco},
        {"/assets/gold-button.svg", kSvg},
        {"/fonts/Rajdhani-Bold.ttf", kTtf},
        {"/fonts/Rajdhani-LICENSE.txt", "Copyright notice\nSIL Open Font License"},
        {"/about.html", "<!doctype html><p>about</p>"},
        {"/broken.js", "this will be damaged"},
    };
    if (with_index) files["/index.html"] = kIndex;
    for (auto& [key, bytes] : files) {
      std::string stored = brotli(bytes);
      if (key == "/broken.js" || (corrupt_index && key == "/index.html")) {
        stored.resize(stored.size() / 2);
      }
      blobs_.push_back(std::move(stored));
      keys_.push_back(key);
    }
    for (size_t i = 0; i < keys_.size(); ++i) {
      table_.push_back({keys_[i].c_str(), reinterpret_cast<const unsigned char*>(blobs_[i].data()),
                        blobs_[i].size()});
    }
    source_ = std::make_unique<StoredAssetSource>(table_.data(), table_.size());
  }
  const AssetSource& source() const { return *source_; }

 private:
  std::vector<std::string> keys_, blobs_;
  std::vector<StoredAsset> table_;
  std::unique_ptr<StoredAssetSource> source_;
};

const std::string kPolicy =
    "default-src 'self'; img-src 'self' data:; style-src 'self' 'unsafe-inline'; "
    "connect-src ipc: http://ipc.localhost; font-src 'self'; media-src 'self' blob:; "
    "script-src 'self'";

TEST(ServeRequest, RequestToAssetTable) {
  Fixture f;
  struct Case {
    const char* uri;
    const char* key;
    const char* type;
    bool policy;
  } cases[] = {
      {"ombrevale://app", "/index.html", "text/html", true},
      {"ombrevale://app/", "/index.html", "text/html", true},
      {"ombrevale://app/index.html", "/index.html", "text/html", true},
      {"ombrevale://app/assets/index-abc.js?v=2#top", "/assets/index-abc.js", "text/javascript",
       false},
      {"ombrevale://app/assets/index-abc.css", "/assets/index-abc.css", "text/css", false},
      {"ombrevale://app/no/such/page", "/index.html", "text/html", true},
      {"ombrevale://app/no/such/file.js", "/index.html", "text/html", true},
      {"ombrevale://app/Index.html", "/index.html", "text/html", true},
      {"ombrevale://app/assets/rex%2Epng", "/assets/rex.png", "image/png", false},
      {"ombrevale://app/assets/gold-button.svg", "/assets/gold-button.svg", "image/svg+xml", false},
      {"ombrevale://app/assets/missing.svg", "/index.html", "text/html", true},
      {"ombrevale://app/assets/steam.ico", "/assets/steam.ico", "image/vnd.microsoft.icon", false},
      {"ombrevale://app/fonts/Rajdhani-Bold.ttf", "/fonts/Rajdhani-Bold.ttf",
       "application/font-sfnt", false},
      {"ombrevale://app/fonts/Rajdhani-LICENSE.txt", "/fonts/Rajdhani-LICENSE.txt", "text/plain",
       false},
      {"ombrevale://app/about", "/about.html", "text/html", true},
      {"ombrevale://app/assets\\rex.png", "/assets/rex.png", "image/png", false},
      {"ombrevale://app//assets//rex.png", "/assets/rex.png", "image/png", false},
      {"ombrevale://app/broken.js", "/index.html", "text/html", true},
      {"https://evil.example/assets/rex.png", "/index.html", "text/html", true},
      {"ombrevale://appx/assets/rex.png", "/index.html", "text/html", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    AssetResponse r = serve_request(f.source(), c.uri);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.found_key, c.key);
    EXPECT_EQ(r.content_type, c.type);
    EXPECT_EQ(r.policy.has_value(), c.policy);
    if (c.policy) {
      EXPECT_EQ(*r.policy, kPolicy);
    }
  }
}

TEST(ServeRequest, BodiesAreTheDecodedBytes) {
  Fixture f;
  EXPECT_EQ(serve_request(f.source(), "ombrevale://app/assets/rex.png").body, kPng);
  EXPECT_EQ(serve_request(f.source(), "ombrevale://app/").body, kIndex);
}

TEST(ServeRequest, MissingOrCorruptEntryDocumentIsServerError) {
  for (bool corrupt : {false, true}) {
    Fixture f(/*with_index=*/corrupt, corrupt);
    AssetResponse r = serve_request(f.source(), "ombrevale://app/nothing");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.content_type, "text/plain");
    EXPECT_FALSE(r.body.empty());
    EXPECT_FALSE(r.policy.has_value());
  }
}

TEST(ServeRequest, InvalidUtf8InPathBecomesReplacementCharacter) {
  EXPECT_EQ(request_path("ombrevale://app/a%FFb/"),
            "/a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(request_path("ombrevale://app/%e1%BB%87"), "/\xE1\xBB\x87");
  EXPECT_EQ(request_path("ombrevale://app/100%"), "/100%");
}

TEST(ContentType, SignatureBeforeExtension) {
  EXPECT_EQ(content_type_for("/x.js", kPng), "image/png");
  EXPECT_EQ(content_type_for("/x.svg", kPng), "image/svg+xml");
  EXPECT_EQ(content_type_for("/x.bin", "plain words"), "text/html");
  EXPECT_EQ(content_type_for("/x.mjs", "export {}"), "text/javascript");
  EXPECT_EQ(content_type_for("/x.ico", "not an icon"), "image/vnd.microsoft.icon");
}

TEST(Brotli, CorruptOrTruncatedStreamIsNothing) {
  std::string big(100000, 'x');
  std::string stored = brotli(big);
  EXPECT_EQ(brotli_decode(stored), big);
  EXPECT_FALSE(brotli_decode(stored.substr(0, stored.size() - 1)).has_value());
  EXPECT_FALSE(brotli_decode("garbage that is not brotli").has_value());
}

TEST(Description, WindowAndPermissions) {
  AppDescription d = build_description();
  ASSERT_EQ(d.windows.size(), 1u);
  const auto& w = d.windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "OMBREVALE — Launcher");
  EXPECT_EQ(w.width, 1672);
  EXPECT_EQ(w.height, 941);
  EXPECT_EQ(w.min_width, 1100);
  EXPECT_EQ(w.min_height, 700);
  EXPECT_FALSE(w.decorations);
  EXPECT_EQ(d.policy, kPolicy);
  EXPECT_EQ(d.granted_operations.size(), 97u);
  for (const char* op :
       {"window:close", "window:minimize", "window:start_dragging", "window:toggle_maximize",
        "window:shown", "event:listen", "event:unlisten"}) {
    EXPECT_TRUE(is_operation_allowed(d, "main", op)) << op;
    EXPECT_FALSE(is_operation_allowed(d, "other", op)) << op;
  }
  for (const char* op : {"window:set_title", "window:set_size", "shell:open", "fs:read_file"}) {
    EXPECT_FALSE(is_operation_allowed(d, "main", op)) << op;
  }
  auto built = build_description_on_large_stack();
  ASSERT_TRUE(built.ok());
  EXPECT_EQ(built.value().version, launcher_version());
  auto numbers = parse_version_triple(launcher_version());
  ASSERT_TRUE(numbers);
  EXPECT_EQ(built.value().version_major, static_cast<int>(numbers->major));
  EXPECT_EQ(built.value().version_minor, static_cast<int>(numbers->minor));
  EXPECT_EQ(built.value().version_patch, static_cast<int>(numbers->patch));
}

std::uint32_t bytes_le(const std::string& s, std::size_t at, int n) {
  std::uint32_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
  return v;
}

TEST(Description, IconsAreTheProjectsOwnInTheSizesTheBundleNeeds) {
  const std::string icons = std::string(OV_SOURCE_DIR) + "/resources/icons/";
  AppDescription d = build_description();
  EXPECT_EQ(d.bundle_icons, (std::vector<std::string>{"icons/icon.ico", "icons/icon.png"}));
  // The window's icon is the PNG beside the sources, carried inside the program: 512 square.
  const std::string png = testing_files::read_file(icons + "icon.png");
  ASSERT_EQ(std::string(d.default_window_icon), png);
  ASSERT_GT(png.size(), 24u);
  EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x02\0\0\0\x02\0", 8));  // 512 x 512
  EXPECT_EQ(png[25], 6);                                                 // RGBA

  // The Windows icon group: six 32-bit images of 16 to 256 pixels.
  const std::string ico = testing_files::read_file(icons + "icon.ico");
  ASSERT_GE(ico.size(), 6u + 6 * 16);
  EXPECT_EQ(bytes_le(ico, 2, 2), 1u);
  ASSERT_EQ(bytes_le(ico, 4, 2), 6u);
  std::vector<std::uint32_t> sizes;
  for (std::size_t i = 0; i < 6; ++i) {
    const std::size_t entry = 6 + 16 * i;
    const std::uint32_t width = bytes_le(ico, entry, 1), height = bytes_le(ico, entry + 1, 1);
    EXPECT_EQ(width, height);
    sizes.push_back(width == 0 ? 256 : width);
    EXPECT_EQ(bytes_le(ico, entry + 6, 2), 32u) << "bits per pixel of image " << i;
    EXPECT_LE(bytes_le(ico, entry + 12, 4) + bytes_le(ico, entry + 8, 4), ico.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 256}));
}

}  // namespace
}  // namespace ov::shell
