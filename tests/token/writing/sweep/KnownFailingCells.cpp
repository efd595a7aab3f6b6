#include "tests/token/writing/sweep/KnownFailingCells.h"

namespace sweep {
namespace {

// ---- What goes wrong today ------------------------------------------------------

// The card layer judges an answer by its status word alone.
const char* const kNoDataAnswer =
    "an answer of data and 9000 to a command that returns none (SELECT without FCI, UPDATE BINARY or RECORD, "
    "CREATE FILE, DELETE FILE, ACTIVATE, APPEND RECORD) is taken as done, though the card did nothing, and the call "
    "goes on, mostly to CKR_OK, with the card not as it reports";


// Key import.
const char* const kSelectionReadAsMissing =
    "a refused or lost SELECT of the import's application is taken for a missing application: the import makes "
    "a key-recovery application, writes the key there and answers CKR_OK, though no detection shows that key";
const char* const kFreeTestReads =
    "a refused or lost read of the free-place test counts the place as taken: the key goes into the next place "
    "with CKR_OK and the first one stays empty";
const char* const kImportedKeyId =
    "an imported key shows the template's CKA_ID in the process that imported it, and the card's own ID in every "
    "new one";

// Destruction of keys on ZEMA 4.0 cards.
const char* const kInferredPrivateKey =
    "detection infers a ZEMA 4.0 private key from its pair's public key or certificate: a private key destroyed "
    "with CKR_OK is listed again by the next process (and cannot sign where its records were cleared)";
const char* const kPartialClearing =
    "a ZEMA 4.0 private key's records are cleared one by one, the key's own values first, with nothing that "
    "retires the key before: a failure after the first clearing leaves a listed private key that cannot sign";
const char* const kPhantomStockKey =
    "the card lists a private key (PrK.ICC.WQ4.RSA) that only its key-information record names: the card holds "
    "no such key and it cannot sign";

// Key-pair generation.
const char* const kOldPublicKey =
    "after GENERATE replaced the private key, a lost answer or a cut before the new public key's record is "
    "written leaves the new private key listed with the old public key, which does not verify it";

}  // namespace

const std::vector<KnownFailure>& KnownFailingCells() {
    static const std::vector<KnownFailure> kCells = {
        {"porvid-z4: certificate into a key pair's free place", "before the call", 0, 0, {kPhantomStockKey}},

        {"porvid-z4: certificate destroyed", "before the call", 0, 0, {kPhantomStockKey}},



        {"porvid-z4: RSA private key imported", "before the call", 0, 0, {kPhantomStockKey}},
        {"porvid-z4: RSA private key imported", "no fault", 0, 0, {kImportedKeyId}},
        {"porvid-z4: RSA private key imported", "refused 6581", 1, 1, {kSelectionReadAsMissing}},
        {"porvid-z4: RSA private key imported", "refused 6581", 4, 7, {kFreeTestReads}},
        {"porvid-z4: RSA private key imported", "refused 6A84", 1, 1, {kSelectionReadAsMissing}},
        {"porvid-z4: RSA private key imported", "refused 6A84", 6, 6, {kFreeTestReads}},
        {"porvid-z4: RSA private key imported", "refused 6982", 1, 1, {kSelectionReadAsMissing}},
        {"porvid-z4: RSA private key imported", "refused 6982", 6, 6, {kFreeTestReads}},
        {"porvid-z4: RSA private key imported", "wrong answer", 4, 4, {kNoDataAnswer}},
        {"porvid-z4: RSA private key imported", "wrong answer", 8, 10, {kNoDataAnswer}},
        {"porvid-z4: RSA private key imported", "wrong answer", 14, 14, {kNoDataAnswer}},
        {"porvid-z4: RSA private key imported", "wrong answer", 18, 18, {kNoDataAnswer}},
        {"porvid-z4: RSA private key imported", "answer lost", 1, 1, {kSelectionReadAsMissing}},
        {"porvid-z4: RSA private key imported", "answer lost", 4, 7, {kFreeTestReads}},

        {"porvid-z4: EC private key imported", "before the call", 0, 0, {kPhantomStockKey}},
        {"porvid-z4: EC private key imported", "no fault", 0, 0, {kImportedKeyId}},
        {"porvid-z4: EC private key imported", "refused 6581", 4, 7, {kFreeTestReads}},
        {"porvid-z4: EC private key imported", "refused 6A84", 6, 6, {kFreeTestReads}},
        {"porvid-z4: EC private key imported", "refused 6982", 6, 6, {kFreeTestReads}},
        {"porvid-z4: EC private key imported", "wrong answer", 4, 4, {kNoDataAnswer}},
        {"porvid-z4: EC private key imported", "wrong answer", 9, 9, {kNoDataAnswer}},
        {"porvid-z4: EC private key imported", "wrong answer", 13, 13, {kNoDataAnswer}},
        {"porvid-z4: EC private key imported", "answer lost", 4, 7, {kFreeTestReads}},

        {"porvid-z3-full: RSA private key imported", "no fault", 0, 0, {kImportedKeyId}},

        {"mavik-z3: RSA private key imported", "no fault", 0, 0, {kImportedKeyId}},

        {"porvid-z4: imported RSA private key destroyed", "before the call", 0, 0, {kPhantomStockKey}},
        {"porvid-z4: imported RSA private key destroyed", "no fault", 0, 0, {kInferredPrivateKey}},
        {"porvid-z4: imported RSA private key destroyed", "refused 6581", 5, 9, {kPartialClearing}},
        {"porvid-z4: imported RSA private key destroyed", "refused 6A84", 6, 9, {kPartialClearing}},
        {"porvid-z4: imported RSA private key destroyed", "refused 6982", 6, 9, {kPartialClearing}},
        {"porvid-z4: imported RSA private key destroyed", "wrong answer", 1, 1, {kInferredPrivateKey}},
        {"porvid-z4: imported RSA private key destroyed", "wrong answer", 4, 9, {kInferredPrivateKey}},
        {"porvid-z4: imported RSA private key destroyed", "overlong answer", 1, 9, {kInferredPrivateKey}},
        {"porvid-z4: imported RSA private key destroyed", "answer lost", 4, 9, {kPartialClearing}},
        {"porvid-z4: imported RSA private key destroyed", "card pulled", 5, 9, {kPartialClearing}},
        {"porvid-z4: imported RSA private key destroyed", "card pulled for a moment", 5, 9, {kPartialClearing}},

        {"porvid-z4: imported RSA public key destroyed", "before the call", 0, 0, {kPhantomStockKey}},
        {"porvid-z4: imported RSA public key destroyed", "wrong answer", 4, 4, {kNoDataAnswer}},

        {"porvid-z4: imported EC private key destroyed", "before the call", 0, 0, {kPhantomStockKey}},
        {"porvid-z4: imported EC private key destroyed", "no fault", 0, 0, {kInferredPrivateKey}},
        {"porvid-z4: imported EC private key destroyed", "wrong answer", 1, 1, {kInferredPrivateKey}},
        {"porvid-z4: imported EC private key destroyed", "overlong answer", 1, 4, {kInferredPrivateKey}},
        {"porvid-z4: imported EC private key destroyed", "answer lost", 4, 4, {kPartialClearing}},

        {"porvid-z4: imported EC public key destroyed", "before the call", 0, 0, {kPhantomStockKey}},
        {"porvid-z4: imported EC public key destroyed", "wrong answer", 4, 4, {kNoDataAnswer}},

        {"porvid-z4: a stock pair's private key destroyed", "before the call", 0, 0, {kPhantomStockKey}},
        {"porvid-z4: a stock pair's private key destroyed", "no fault", 0, 0, {kInferredPrivateKey}},

        {"porvid-z4: a stock pair's public key destroyed", "before the call", 0, 0, {kPhantomStockKey}},
        {"porvid-z4: a stock pair's public key destroyed", "wrong answer", 4, 4, {kNoDataAnswer}},

        {"porvid-z4: RSA key pair generated (second generation)", "before the call", 0, 0, {kPhantomStockKey}},
        {"porvid-z4: RSA key pair generated (second generation)", "wrong answer", 10, 10, {kNoDataAnswer}},
        {"porvid-z4: RSA key pair generated (second generation)", "answer lost", 6, 6, {kOldPublicKey}},
        {"porvid-z4: RSA key pair generated (second generation)", "card pulled", 7, 8, {kOldPublicKey}},
        {"porvid-z4: RSA key pair generated (second generation)", "card pulled for a moment", 7, 8, {kOldPublicKey}},

        {"porvid-z4: EC key pair generated (second generation)", "before the call", 0, 0, {kPhantomStockKey}},
        {"porvid-z4: EC key pair generated (second generation)", "wrong answer", 8, 8, {kNoDataAnswer}},
        {"porvid-z4: EC key pair generated (second generation)", "answer lost", 6, 6, {kOldPublicKey}},
        {"porvid-z4: EC key pair generated (second generation)", "card pulled", 7, 8, {kOldPublicKey}},
        {"porvid-z4: EC key pair generated (second generation)", "card pulled for a moment", 7, 8, {kOldPublicKey}},

        {"mavik-z4: certificate written with its container", "before the call", 0, 0, {kPhantomStockKey}},

        {"mavik-z4: certificate deleted with its container", "before the call", 0, 0, {kPhantomStockKey}},

        // Failing since a card answer of data to a command that asks for none fails the exchange: the
        // faults these cuts show were hidden while such answers passed.
        {"porvid-z4: EC private key imported", "overlong answer", 4, 4, {kFreeTestReads}},
        {"porvid-z4: EC private key imported", "overlong answer", 6, 6, {kFreeTestReads}},
        {"porvid-z4: EC private key imported", "wrong answer", 6, 6, {kFreeTestReads}},
        {"porvid-z4: RSA private key imported", "overlong answer", 1, 1, {kSelectionReadAsMissing}},
        {"porvid-z4: RSA private key imported", "overlong answer", 4, 4, {kFreeTestReads}},
        {"porvid-z4: RSA private key imported", "overlong answer", 6, 6, {kFreeTestReads}},
        {"porvid-z4: RSA private key imported", "wrong answer", 1, 1, {kSelectionReadAsMissing}},
        {"porvid-z4: RSA private key imported", "wrong answer", 6, 6, {kFreeTestReads}},
    };
    return kCells;
}

const KnownFailure* ListedFailure(const std::string& operation, const std::string& fault, int at) {
    for (const KnownFailure& row : KnownFailingCells())
        if (operation == row.operation && fault == row.fault && at >= row.from && at <= row.to) return &row;
    return nullptr;
}

}  // namespace sweep
