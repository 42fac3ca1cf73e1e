// What may be shown of secrets in client files: each secret name in each syntax, the key however a
// file spells it, ordinary text left alone, masks that tell nothing of a secret's length, and files
// that cannot be parsed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/text.hpp"
#include "secrets.hpp"

namespace zenvra::secrets {
namespace {

using storage::FileFormat;

constexpr const char* kKey = "sk-zen-mask-5f19c2d84e7a";
// Secret by their names only: nothing in them looks like a key.
constexpr const char* kOldValue = "old plain words";

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string toml_literal(std::string_view text) { return "'" + std::string(text) + "'"; }

TEST(SecretsMask, ShowsTheEndsOfALongPlainSecretAndNothingOfItsLength) {
  EXPECT_EQ(mask(kKey), "sk-…7e4a");
  const std::string longer = std::string("sk-") + std::string(200, 'x') + "7e4a";
  EXPECT_EQ(mask(longer), mask(kKey));
  for (const std::string secret : {"s", "sk-short-c0de", "sk-zen-mask-5f19c2d", "\"k-zen-mask-5f19c2d84e7a",
                                   "sk-zen-mask-5f19c2d84\\7a", "密钥密钥密钥密钥密钥密钥密钥"}) {
    EXPECT_EQ(mask(secret), kFixedMask) << secret;
  }
  // Plain ends around other characters: the cuts still fall between whole characters.
  const std::string chinese_middle = "sk-密钥密钥密钥密钥-c0de";
  EXPECT_EQ(mask(chinese_middle), "sk-…c0de");
}

TEST(SecretsNames, TheNamesClientFilesGiveSecretsAndOrdinaryNames) {
  for (const char* name : {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "CLIENT_SECRET",
                           "access_token", "refresh_token", "id_token", "experimental_bearer_token", "Authorization",
                           "Proxy-Authorization", "apiKey", "primaryApiKey", "inferenceGatewayApiKey", "x-api-key",
                           "db_Password", "PASSWORD", "GITHUB_TOKEN", "CLAUDE_CODE_OAUTH_TOKEN"}) {
    EXPECT_TRUE(is_secret_name(name)) << name;
  }
  for (const char* name : {"theme", "model", "ANTHROPIC_BASE_URL", "apiKeyHelper", "tokens", "account_id",
                           "inferenceGatewayAuthScheme", "max_output_tokens", "name", "value", "keybindings"}) {
    EXPECT_FALSE(is_secret_name(name)) << name;
  }
}

struct FileCase {
  const char* name;
  FileFormat format;
  std::string text;
  std::string key;
  std::string shown;
};

TEST(SecretsFile, MasksEachSecretOverItsExtentInTheFilesSyntax) {
  const std::string key = kKey;
  const std::vector<FileCase> cases{
      {"Claude settings", FileFormat::Json,
       R"({"env": {"ANTHROPIC_AUTH_TOKEN": ")" + key + R"(", "ANTHROPIC_API_KEY": "old plain words",)"
       R"( "ANTHROPIC_BASE_URL": "https://relay.example"}, "theme": "dark"})",
       key,
       R"({"env": {"ANTHROPIC_AUTH_TOKEN": "sk-…7e4a", "ANTHROPIC_API_KEY": "********",)"
       R"( "ANTHROPIC_BASE_URL": "https://relay.example"}, "theme": "dark"})"},
      {"Codex login", FileFormat::Json,
       R"({"OPENAI_API_KEY": null, "tokens": {"id_token": "a.b.c", "access_token": "x", "refresh_token": "rt",)"
       R"( "account_id": "acct_1"}, "password": 123456})",
       key,
       R"({"OPENAI_API_KEY": null, "tokens": {"id_token": "********", "access_token": "********",)"
       R"( "refresh_token": "********", "account_id": "acct_1"}, "password": ********})"},
      {"VS Code entries and comments", FileFormat::Jsonc,
       "// old: sk-ant-api03-OLDKEY7f3a9b2c1d0e5f6a0000\n{\n  \"claudeCode.environmentVariables\": [\n"
       "    {\"name\": \"ANTHROPIC_AUTH_TOKEN\", \"value\": \"old plain words\"}, /* was " + key + " */\n"
       "    {\"name\": \"ANTHROPIC_BASE_URL\", \"value\": \"https://relay.example\"},\n  ],\n}\n",
       key,
       "// old: sk-…0000\n{\n  \"claudeCode.environmentVariables\": [\n"
       "    {\"name\": \"ANTHROPIC_AUTH_TOKEN\", \"value\": \"********\"}, /* was sk-…7e4a */\n"
       "    {\"name\": \"ANTHROPIC_BASE_URL\", \"value\": \"https://relay.example\"},\n  ],\n}\n"},
      {"Codex config", FileFormat::Toml,
       "# token: sk-ant-api03-OLDKEY7f3a9b2c1d0e5f6a0000\nexperimental_bearer_token = 'old plain words'  # kept\n"
       "theme = \"dark\"\n[model_providers.x]\nhttp_headers = { \"Authorization\" = \"Bearer abc\" }\n"
       "env = [{ name = \"GITHUB_TOKEN\", value = \"ghp\" }, { name = \"HOME\", value = \"/root\" }]\n"
       "args = [\"--api-key\", \"" + key + "\"]\n",
       key,
       "# token: sk-…0000\nexperimental_bearer_token = \"********\"  # kept\n"
       "theme = \"dark\"\n[model_providers.x]\nhttp_headers = { \"Authorization\" = \"********\" }\n"
       "env = [{ name = \"GITHUB_TOKEN\", value = \"********\" }, { name = \"HOME\", value = \"/root\" }]\n"
       "args = [\"--api-key\", \"sk-…7e4a\"]\n"},
      // A key that is an ordinary word is not looked for outside the places secrets have.
      {"key equal to other text", FileFormat::Json, R"({"theme": "dark", "apiKey": "dark"})", "dark",
       R"({"theme": "dark", "apiKey": "********"})"},
      {"key equal to other text, TOML", FileFormat::Toml, "theme = \"dark\"\napi_key = \"dark\"\n", "dark",
       "theme = \"dark\"\napi_key = \"********\"\n"},
  };
  for (const FileCase& c : cases) EXPECT_EQ(mask_file(c.text, c.format, c.key), c.shown) << c.name;
}

// Every secret name in every syntax, holding an old value with nothing key-like about it.
TEST(SecretsFile, EverySecretNameIsMaskedInEverySyntax) {
  for (const char* name : {"ANTHROPIC_AUTH_TOKEN", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "CLIENT_SECRET", "access_token",
                           "refresh_token", "id_token", "experimental_bearer_token", "Authorization", "apiKey",
                           "inferenceGatewayApiKey", "user_password"}) {
    const std::vector<std::pair<FileFormat, std::string>> files{
        {FileFormat::Json, "{\"outer\": {\"" + std::string(name) + "\": \"" + kOldValue + "\"}}"},
        {FileFormat::Jsonc, "// c\n{\"" + std::string(name) + "\": [\"" + kOldValue + "\",],}"},
        {FileFormat::Jsonc, "[{\"name\": \"" + std::string(name) + "\", \"value\": \"" + kOldValue + "\"}]"},
        {FileFormat::Toml, "[outer]\n\"" + std::string(name) + "\" = \"" + kOldValue + "\"\n"},
        {FileFormat::Toml, "outer = { \"" + std::string(name) + "\" = '" + kOldValue + "' }\n"},
    };
    for (const auto& [format, text] : files) {
      const std::string shown = mask_file(text, format, kKey);
      EXPECT_EQ(shown.find(kOldValue), std::string::npos) << shown;
      EXPECT_NE(shown.find(kFixedMask), std::string::npos) << shown;
    }
  }
}

// The key as each syntax spells it, under a secret name and under an ordinary one.
TEST(SecretsFile, TheKeyIsMaskedHoweverTheFileEscapesIt) {
  const std::vector<std::string> keys{R"(sk-"quoted"-5f19c2d84e7a)", R"(sk-back\slash\5f19c2d84e7a)",
                                      "密钥-中文-5f19c2d84e7a-密钥", R"(a"b\c)"};
  for (const std::string& key : keys) {
    const std::string escaped = json_string(key).substr(1, json_string(key).size() - 2);
    // A key this short is not looked for under an ordinary name: it is an ordinary word there.
    const bool noted = key.size() >= 8;
    const std::string json_note = noted ? ", \"note\": " + json_string("was " + key) : "";
    const std::string toml_note = noted ? "\nnote = " + json_string("was " + key) : "";
    std::vector<std::pair<FileFormat, std::string>> files{
        {FileFormat::Json, "{\"OPENAI_API_KEY\": " + json_string(key) + json_note + "}"},
        {FileFormat::Toml, "OPENAI_API_KEY = " + json_string(key) + toml_note + "\n"},
        {FileFormat::Toml, "api_key = " + toml_literal(key) + (noted ? "\nnote = " + toml_literal("was " + key) : "")},
    };
    for (const auto& [format, text] : files) {
      const std::string shown = mask_file(text, format, key);
      EXPECT_EQ(shown.find(key), std::string::npos) << shown;
      EXPECT_EQ(shown.find(escaped), std::string::npos) << shown;
      EXPECT_TRUE(text::is_valid_utf8(shown)) << shown;
      EXPECT_EQ(shown.find("was"), std::string::npos) << "the note reveals the key: " << shown;
    }
  }
}

TEST(SecretsFile, TheMaskIsTheSameForKeysOfAnyLength) {
  const std::string short_key = "sk-aaaaaaaaaaaaa-c0de";
  const std::string long_key = "sk-" + std::string(300, 'b') + "-c0de";
  const auto file = [](const std::string& key) { return "{\"apiKey\": \"" + key + "\"}"; };
  EXPECT_EQ(mask_file(file(short_key), FileFormat::Json, short_key),
            mask_file(file(long_key), FileFormat::Json, long_key));
  EXPECT_EQ(mask_file("k = \"" + short_key + "\"", FileFormat::Toml, short_key),
            mask_file("k = \"" + long_key + "\"", FileFormat::Toml, long_key));
}

// Nothing to parse: the key in each of its spellings and every key-like word go, whatever the syntax.
TEST(SecretsFile, AFileThatCannotBeParsedStillShowsNoSecret) {
  const std::string key = R"(sk-"odd\key-5f19c2d84e7a)";
  const std::string old_key = "sk-ant-api03-OLDKEY7f3a9b2c1d0e5f6a0000";
  const std::string broken = "{\"apiKey\": \"" + key + "\", \"old\": \"" + old_key + "\",\n" + "\"x\": " +
                             json_string(key) + " = '" + key + "' <<<";
  for (const FileFormat format : {FileFormat::Json, FileFormat::Jsonc, FileFormat::Toml}) {
    const std::string shown = mask_file(broken, format, key);
    EXPECT_EQ(shown.find("odd"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("OLDKEY"), std::string::npos) << shown;
    EXPECT_NE(shown.find("<<<"), std::string::npos) << shown;
  }
  EXPECT_EQ(mask_text("key 密钥密钥 end", "密钥密钥"), "key ******** end");
}

}  // namespace
}  // namespace zenvra::secrets
