#pragma once
// Moving responses from one answer database to another: the local file
// kept while a server was away (resilient_store.h) to the server, or any
// answer database to another. Idempotent: each response is found by its
// origin key, so an import run twice, or cut short and run again, keeps
// every response once; an answer already there with a later time stays.

#include <cstdint>
#include <string_view>

#include "answers/store.h"

namespace qx::answers {

struct ImportCounts {
  int added = 0;      // responses new to the destination
  int updated = 0;    // responses it had already that gained answers or their end
  int unchanged = 0;  // responses it had already with everything in them
  int answers = 0;    // answers copied: new to it, or later than its own
};

// Every response to the questionnaire called name in from, with its
// answers and times, into to (under the same version, found by its
// questions, or a new one). A response in from without an origin key gets
// one first (written to from). Throws SqlError; kNotADatabase when from
// holds nothing for the questionnaire.
ImportCounts ImportResponses(SqlDatabase& from, AnswerStore& to, std::string_view name);

}  // namespace qx::answers
