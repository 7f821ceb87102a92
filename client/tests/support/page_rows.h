#pragma once
// A page command answered by a subsystem's own row, as the bridge reads its
// arguments and forms its reply.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/page_command.h"

namespace tamsel::test {

inline std::string callRow(const std::vector<CommandRow>& rows, const std::string& name,
                           const std::vector<std::string>& args = {}) {
    for (const CommandRow& row : rows)
        if (row.name == name) return row.op ? formReply(row.form, row.op(readArgs(row.args, args))) : std::string();
    ADD_FAILURE() << "no row named " << name;
    return {};
}

}  // namespace tamsel::test
