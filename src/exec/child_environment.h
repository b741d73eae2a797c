// The environment a child process starts with: the program's own, with PWD set to the working
// folder and VELTA_AGENT set to "1", without the providers' API-key variables, and without the
// secret-shaped variables unless a person approved the command. Pure functions; safe from any
// thread.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velta {

// "NAME=value" entries of the running program's environment, read afresh.
std::vector<std::string> processEnvironment();

// Whether a variable's name says it holds a secret. The name, in any case, is cut into words at
// its underscores; it is secret-shaped when
// - a word is or ends with TOKEN, SECRET, PASSWORD, PASSWD, PASSPHRASE, CREDENTIAL, APIKEY,
//   ACCESSKEY, SECRETKEY or PRIVATEKEY, each also with a final S (GITHUB_TOKEN, PGPASSWORD,
//   npm's _authToken, GOOGLE_APPLICATION_CREDENTIALS);
// - a word is KEY, KEYS, PASS, PWD after another word, or COOKIE (AWS_SECRET_ACCESS_KEY,
//   STRIPE_KEY, DB_PASS, MYSQL_PWD, RABBITMQ_ERLANG_COOKIE);
// - its last word is AUTH (REDISCLI_AUTH, npm's _auth);
// - it is SSHPASS, BW_SESSION or starts with OP_SESSION_ (Bitwarden's and 1Password's unlocked
//   sessions).
// Not secret-shaped: the paths and names of agents and sessions (SSH_AUTH_SOCK, GPG_AGENT_INFO,
// XAUTHORITY, XDG_SESSION_TYPE, DBUS_SESSION_BUS_ADDRESS, GPG_TTY, SSH_ASKPASS), nor words that
// only begin with a stem (TOKENIZERS_PARALLELISM, KEYBOARD, KEYRING). A secret inside a value
// (a password in DATABASE_URL) is not seen.
bool isSecretShapedVariable(std::string_view name);

// `parent` ("NAME=value" entries) as the child gets it; the secret-shaped variables only when
// `approvedByPerson`.
std::vector<std::string> childEnvironment(const std::vector<std::string>& parent,
                                          const std::filesystem::path& cwd, bool approvedByPerson = false);

}  // namespace velta
