#include "UserStore.h"

#include <ctime>
#include <regex>

#include "PostgresUserStore.h"
#include "SqliteUserStore.h"

namespace vserver {

bool validStatus(const std::string& s) {
    return s == "active" || s == "pending" || s == "disabled";
}
bool validPlan(const std::string& s) {
    return s == "free" || s == "pro" || s == "max";
}
int64_t defaultLimit(const std::string& plan) {
    if (plan == "free") return 2000;
    if (plan == "pro") return 100000;
    return 0;
}
int monthOf(int64_t unixSeconds) {
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return (tm.tm_year + 1900) * 100 + tm.tm_mon + 1;
}

std::unique_ptr<UserStore> openUserStore(const StoreLocation& where) {
    if (!where.databaseUrl.empty()) return openPostgresUserStore(where.databaseUrl);
    return std::make_unique<SqliteUserStore>(where.dataDir + "/users.sqlite3");
}

std::string redactedUrl(const std::string& url) {
    // postgresql://user:secret@host/db, ...?password=secret, and password=secret in the
    // key=value form.
    static const std::regex userInfo(R"(^([a-z]+://[^:/@?]*):[^@/?]*@)", std::regex::icase);
    static const std::regex keyword(R"((password\s*=\s*)('([^'\\]|\\.)*'|[^\s&]*))",
                                    std::regex::icase);
    return std::regex_replace(std::regex_replace(url, userInfo, "$1:***@"), keyword, "$1***");
}

}  // namespace vserver
