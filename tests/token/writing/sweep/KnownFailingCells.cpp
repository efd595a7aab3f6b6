/*
 * Keeps the table of sweep cells known to fail, and answers whether a given cell is one of them.
 * Each row names an operation by its full name (card kind first), a fault kind by the name its
 * cell carries, an inclusive range of command numbers, and one or more reason texts. The reasons
 * are the shared constants of the anonymous namespace, so one cause reads the same in every row
 * that cites it. KnownFailingCells builds the table once and hands it out by reference.
 * ListedFailure walks it in order for the first row that covers an operation, a fault and a
 * command.
 */
#include "tests/token/writing/sweep/KnownFailingCells.h"

namespace sweep {
namespace {

// ---- What goes wrong today ------------------------------------------------------

// The card layer judges an answer by its status word alone.
const char* const kNoDataAnswer =
    "an answer of data and 9000 to a command that returns none (SELECT without FCI, UPDATE BINARY or RECORD, "
    "CREATE FILE, DELETE FILE, ACTIVATE, APPEND RECORD) is taken as done, though the card did nothing, and the call "
    "goes on, mostly to CKR_OK, with the card not as it reports";

// Certificates.
const char* const kTornCertificate =
    "a certificate goes into its place's file piece by piece over what the file held; a cut or refusal after the "
    "first piece leaves a file that a new detection loads as a certificate (torn, or new bytes over the old "
    "certificate) and the key pair takes a CKA_ID read from it";
// Only rows of "porvid-ecc: CA certificate into a CA place" cite this: its refusals, its lost
// answers and its pulled cards, over commands 5 or 6 up to 12 or 13. Every row that cites it also
// cites kTornCertificate, so the same cells are charged with a torn file and with a call that
// fails with the whole certificate written. The overlong-answer rows of that operation, and its
// wrong-answer row from 9 to 13 in the closing group, cite kTornCertificate alone.
const char* const kCaPadding =
    "a CA certificate is written with its zero padding to 2048 bytes piece by piece: a failure among the padding "
    "pieces fails the call with the whole new certificate already in its place";
// Every row citing this is the fault-free ("no fault", command 0) cell of a certificate
// destruction or of a deletion with its container, on porvid-z4, porvid-ecc, mavik-z3 and mavik-z4
// cards. The difference shows with no fault at all. The header has the fault-free cell report a
// new detection that disagrees with the fault-free run, so the row sits at command 0 rather than
// at any struck command.
const char* const kIdAfterDestroy =
    "after the certificate that gave its key pair its CKA_ID is destroyed, the token keeps that CKA_ID for the "
    "pair's keys while a new detection gives them the card's own";

// Key import.
const char* const kSelectionReadAsMissing =
    "a refused or lost SELECT of the import's application is taken for a missing application: the import makes "
    "a key-recovery application, writes the key there and answers CKR_OK, though no detection shows that key";
// Only the porvid-z4 RSA and EC imports cite this. Under "refused 6581" and "answer lost" it
// covers commands 4 to 7, and under the other two refusals command 6 alone. In the closing group
// it covers overlong answers at 4 and 6 and wrong answers at 6. A wrong answer at 4 on the same
// imports cites kNoDataAnswer instead.
const char* const kFreeTestReads =
    "a refused or lost read of the free-place test counts the place as taken: the key goes into the next place "
    "with CKR_OK and the first one stays empty";
// Cited only in the fault-free cells of the four key imports: porvid-z4 RSA and EC, porvid-z3-full
// RSA and mavik-z3 RSA. It is the CKA_ID difference that the header's Operation::idFromPlace
// describes. It shows without any fault, so it is reported at command 0.
const char* const kImportedKeyId =
    "an imported key shows the template's CKA_ID in the process that imported it, and the card's own ID in every "
    "new one";

// Destruction of keys on ZEMA 4.0 cards.
const char* const kInferredPrivateKey =
    "detection infers a ZEMA 4.0 private key from its pair's public key or certificate: a private key destroyed "
    "with CKR_OK is listed again by the next process (and cannot sign where its records were cleared)";
// Cited for the destruction of an imported porvid-z4 private key. For RSA it covers refusals from
// command 5 or 6 up to 9, a lost answer from 4 and a pulled card from 5, all ending at 9. For EC
// it covers only a lost answer at 4. The wrong-answer and overlong-answer rows of both operations
// cite kInferredPrivateKey instead.
const char* const kPartialClearing =
    "a ZEMA 4.0 private key's records are cleared one by one, the key's own values first, with nothing that "
    "retires the key before: a failure after the first clearing leaves a listed private key that cannot sign";
// Every row that cites this is a "before the call" cell at command 0, and every such row names a
// z4 operation (porvid-z4 or mavik-z4). The problem is on the card before any call, and the header
// counts the problems seen before the call in that cell alone. That is why this reason appears
// there and never at a struck command.
const char* const kPhantomStockKey =
    "the card lists a private key (PrK.ICC.WQ4.RSA) that only its key-information record names: the card holds "
    "no such key and it cannot sign";

// Key-pair generation.
const char* const kOldPublicKey =
    "after GENERATE replaced the private key, a lost answer or a cut before the new public key's record is "
    "written leaves the new private key listed with the old public key, which does not verify it";

// Container files (Mavik cards, and the emulated file system of every ZEMA 4.0 card).
const char* const kContainerAfterCertificate =
    "the container step (and the card-type reads before it) runs after the certificate is on the card: when it "
    "fails or is cut the call fails, but the new certificate stays and a new detection shows it";
// Cited only for the two deletions with a container, on mavik-z3 and mavik-z4, over long runs of
// commands for refusals, lost and overlong answers and pulled cards. On mavik-z4 the two
// pulled-card kinds run from 5 to 22 and from 36 to 41. A pulled card at commands 23 to 35 there
// matches no row.
const char* const kContainerAfterDeletion =
    "the certificate's file or record goes first: when the container step after it fails or is cut, the "
    "container, map record or link stays, naming the certificate that is gone";
// Cited only in the "wrong answer" and "overlong answer" rows of the two mavik deletions. It
// appears sometimes beside kNoDataAnswer or kContainerAfterDeletion and sometimes alone, as at
// mavik-z4 commands 7, 14, 16, 25, 33 and 38. These are the two fault kinds whose names match the
// wrong-length or wrong-content answers its text speaks of.
const char* const kContainerReadBacks =
    "container files read back (table, directory, cmapfile, key list, map, cache) are used as they come: an "
    "answer of the wrong length or content is parsed, and what is written from it leaves the files out of step "
    "while the call answers CKR_OK, or fails the call with the certificate already written";
// Cited only by "card pulled" and "card pulled for a moment" rows, each time beside
// kContainerAfterCertificate. The operations are the porvid-z4 certificate into a free place and
// the mavik-z3 and mavik-z4 certificates written with their container; the mavik-z3 rows also cite
// kTornCertificate. Refusals and lost answers on the same operations do not cite it, which matches
// its text speaking of a cut between two writes.
const char* const kContainerOrder =
    "the container files are written so that a cut between two of them leaves a container without its map "
    "record, or a map record or link no key names";

}  // namespace

// Returns the table by const reference. The vector is a function-local static, built on the first
// call (the language runs that initialisation once, even under concurrent first calls) and kept
// until the program ends. The reference, and any row pointer ListedFailure returns, therefore stay
// valid. Being const, the rows never change after construction.
const std::vector<KnownFailure>& KnownFailingCells() {
    // Rows go by operation, then fault kind, then command range. A fault kind whose failing
    // commands have gaps gets one row per run: "refused 6581" on "porvid-z4: certificate into a
    // key pair's free place" covers 8 to 13 and 15 to 60, leaving 14 unmatched. The numbers are
    // the run's command numbers as the sweep counts them. A module change that adds or drops a
    // command before a range shifts the cells that range ought to cover. Names must equal the
    // operation's name and the cell's fault name exactly.
    static const std::vector<KnownFailure> kCells = {
        {"porvid-z3-full: certificate into a key pair's free place", "refused 6581", 7, 9, {kTornCertificate}},
        {"porvid-z3-full: certificate into a key pair's free place", "refused 6A84", 9, 9, {kTornCertificate}},
        {"porvid-z3-full: certificate into a key pair's free place", "refused 6982", 9, 9, {kTornCertificate}},
        {"porvid-z3-full: certificate into a key pair's free place", "wrong answer", 2, 2, {kNoDataAnswer}},
        {"porvid-z3-full: certificate into a key pair's free place", "wrong answer", 6, 9, {kNoDataAnswer}},
        {"porvid-z3-full: certificate into a key pair's free place", "answer lost", 6, 8, {kTornCertificate}},
        {"porvid-z3-full: certificate into a key pair's free place", "card pulled", 7, 9, {kTornCertificate}},
        {"porvid-z3-full: certificate into a key pair's free place", "card pulled for a moment", 7, 9,
         {kTornCertificate}},

        {"porvid-z3-full: certificate replacing the one under its label", "refused 6581", 6, 8, {kTornCertificate}},
        {"porvid-z3-full: certificate replacing the one under its label", "refused 6A84", 6, 6, {kTornCertificate}},
        {"porvid-z3-full: certificate replacing the one under its label", "refused 6982", 6, 6, {kTornCertificate}},
        {"porvid-z3-full: certificate replacing the one under its label", "wrong answer", 2, 2, {kNoDataAnswer}},
        {"porvid-z3-full: certificate replacing the one under its label", "wrong answer", 5, 5, {kNoDataAnswer}},
        {"porvid-z3-full: certificate replacing the one under its label", "wrong answer", 7, 8, {kNoDataAnswer}},
        {"porvid-z3-full: certificate replacing the one under its label", "answer lost", 5, 7, {kTornCertificate}},
        {"porvid-z3-full: certificate replacing the one under its label", "card pulled", 6, 8, {kTornCertificate}},
        {"porvid-z3-full: certificate replacing the one under its label", "card pulled for a moment", 6, 8,
         {kTornCertificate}},

        {"porvid-z4: certificate into a key pair's free place", "before the call", 0, 0, {kPhantomStockKey}},
        {"porvid-z4: certificate into a key pair's free place", "refused 6581", 8, 13, {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "refused 6581", 15, 60, {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "refused 6A84", 9, 9, {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "refused 6A84", 15, 60, {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "refused 6982", 9, 9, {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "refused 6982", 15, 60, {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 7, 7, {kNoDataAnswer}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 16, 16, {kNoDataAnswer}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 19, 19, {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 21, 21, {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 23, 23, {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 25, 28,
         {kNoDataAnswer, kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 30, 31,
         {kNoDataAnswer, kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 33, 34,
         {kNoDataAnswer, kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 36, 37, {kNoDataAnswer}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 39, 39, {kNoDataAnswer}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 42, 43,
         {kNoDataAnswer, kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 45, 45, {kNoDataAnswer}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 48, 48, {kNoDataAnswer}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 51, 53,
         {kContainerAfterCertificate, kNoDataAnswer}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 56, 56, {kNoDataAnswer}},
        {"porvid-z4: certificate into a key pair's free place", "wrong answer", 59, 59, {kNoDataAnswer}},
        {"porvid-z4: certificate into a key pair's free place", "overlong answer", 10, 10,
         {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "overlong answer", 13, 13,
         {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "overlong answer", 17, 17,
         {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "overlong answer", 19, 19,
         {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "overlong answer", 21, 21,
         {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "overlong answer", 23, 23,
         {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "overlong answer", 31, 31,
         {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "overlong answer", 34, 34,
         {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "overlong answer", 43, 43,
         {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "overlong answer", 51, 51,
         {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "answer lost", 7, 13, {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "answer lost", 15, 59, {kContainerAfterCertificate}},
        {"porvid-z4: certificate into a key pair's free place", "card pulled", 8, 60,
         {kContainerAfterCertificate, kContainerOrder}},
        {"porvid-z4: certificate into a key pair's free place", "card pulled for a moment", 8, 60,
         {kContainerAfterCertificate, kContainerOrder}},

        {"porvid-ecc: certificate into a key pair's free place", "refused 6581", 6, 7, {kTornCertificate}},
        {"porvid-ecc: certificate into a key pair's free place", "refused 6A84", 6, 6, {kTornCertificate}},
        {"porvid-ecc: certificate into a key pair's free place", "refused 6982", 6, 6, {kTornCertificate}},
        {"porvid-ecc: certificate into a key pair's free place", "wrong answer", 5, 7, {kNoDataAnswer}},
        {"porvid-ecc: certificate into a key pair's free place", "answer lost", 5, 6, {kTornCertificate}},
        {"porvid-ecc: certificate into a key pair's free place", "card pulled", 6, 7, {kTornCertificate}},
        {"porvid-ecc: certificate into a key pair's free place", "card pulled for a moment", 6, 7, {kTornCertificate}},

        {"porvid-ecc: CA certificate into a CA place", "refused 6581", 6, 13, {kTornCertificate, kCaPadding}},
        {"porvid-ecc: CA certificate into a CA place", "refused 6A84", 6, 13, {kTornCertificate, kCaPadding}},
        {"porvid-ecc: CA certificate into a CA place", "refused 6982", 6, 13, {kTornCertificate, kCaPadding}},
        {"porvid-ecc: CA certificate into a CA place", "wrong answer", 5, 8, {kNoDataAnswer}},
        {"porvid-ecc: CA certificate into a CA place", "answer lost", 5, 12, {kTornCertificate, kCaPadding}},
        {"porvid-ecc: CA certificate into a CA place", "card pulled", 6, 13, {kTornCertificate, kCaPadding}},
        {"porvid-ecc: CA certificate into a CA place", "card pulled for a moment", 6, 13,
         {kTornCertificate, kCaPadding}},

        {"porvid-z3-full: certificate destroyed", "wrong answer", 4, 4, {kNoDataAnswer}},

        {"porvid-z4: certificate destroyed", "before the call", 0, 0, {kPhantomStockKey}},
        {"porvid-z4: certificate destroyed", "no fault", 0, 0, {kIdAfterDestroy}},
        {"porvid-z4: certificate destroyed", "wrong answer", 4, 4, {kNoDataAnswer}},

        {"porvid-ecc: certificate destroyed", "no fault", 0, 0, {kIdAfterDestroy}},
        {"porvid-ecc: certificate destroyed", "wrong answer", 4, 4, {kNoDataAnswer}},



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

        {"mavik-z3: certificate written with its container", "refused 6581", 6, 45,
         {kTornCertificate, kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "refused 6A84", 6, 45,
         {kTornCertificate, kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "refused 6982", 6, 45,
         {kTornCertificate, kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "wrong answer", 2, 2, {kNoDataAnswer}},
        {"mavik-z3: certificate written with its container", "wrong answer", 5, 7, {kNoDataAnswer}},
        {"mavik-z3: certificate written with its container", "wrong answer", 9, 9, {kNoDataAnswer}},
        {"mavik-z3: certificate written with its container", "wrong answer", 19, 19, {kNoDataAnswer}},
        {"mavik-z3: certificate written with its container", "wrong answer", 22, 23, {kNoDataAnswer}},
        {"mavik-z3: certificate written with its container", "wrong answer", 28, 28, {kNoDataAnswer}},
        {"mavik-z3: certificate written with its container", "wrong answer", 36, 36, {kNoDataAnswer}},
        {"mavik-z3: certificate written with its container", "wrong answer", 38, 41, {kNoDataAnswer}},
        {"mavik-z3: certificate written with its container", "wrong answer", 44, 44, {kNoDataAnswer}},
        {"mavik-z3: certificate written with its container", "overlong answer", 9, 9, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "overlong answer", 12, 12, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "overlong answer", 14, 14, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "overlong answer", 16, 16, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "overlong answer", 18, 18, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "overlong answer", 20, 20, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "overlong answer", 22, 22, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "overlong answer", 24, 26, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "overlong answer", 28, 28, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "overlong answer", 31, 31, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "overlong answer", 33, 33, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "overlong answer", 40, 40, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "overlong answer", 42, 44, {kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "answer lost", 5, 44,
         {kTornCertificate, kContainerAfterCertificate}},
        {"mavik-z3: certificate written with its container", "card pulled", 6, 45,
         {kTornCertificate, kContainerAfterCertificate, kContainerOrder}},
        {"mavik-z3: certificate written with its container", "card pulled for a moment", 6, 45,
         {kTornCertificate, kContainerAfterCertificate, kContainerOrder}},

        {"mavik-z3: certificate deleted with its container", "no fault", 0, 0, {kIdAfterDestroy}},
        {"mavik-z3: certificate deleted with its container", "refused 6581", 5, 32, {kContainerAfterDeletion}},
        {"mavik-z3: certificate deleted with its container", "refused 6A84", 6, 32, {kContainerAfterDeletion}},
        {"mavik-z3: certificate deleted with its container", "refused 6982", 6, 32, {kContainerAfterDeletion}},
        {"mavik-z3: certificate deleted with its container", "wrong answer", 4, 12,
         {kNoDataAnswer, kContainerReadBacks}},
        {"mavik-z3: certificate deleted with its container", "wrong answer", 16, 16, {kNoDataAnswer}},
        {"mavik-z3: certificate deleted with its container", "wrong answer", 19, 20, {kNoDataAnswer}},
        {"mavik-z3: certificate deleted with its container", "wrong answer", 26, 26, {kNoDataAnswer}},
        {"mavik-z3: certificate deleted with its container", "wrong answer", 31, 31, {kNoDataAnswer}},
        {"mavik-z3: certificate deleted with its container", "overlong answer", 6, 6, {kContainerAfterDeletion}},
        {"mavik-z3: certificate deleted with its container", "overlong answer", 9, 13,
         {kContainerAfterDeletion, kContainerReadBacks}},
        {"mavik-z3: certificate deleted with its container", "overlong answer", 15, 15, {kContainerAfterDeletion}},
        {"mavik-z3: certificate deleted with its container", "overlong answer", 17, 17, {kContainerAfterDeletion}},
        {"mavik-z3: certificate deleted with its container", "overlong answer", 19, 19, {kContainerAfterDeletion}},
        {"mavik-z3: certificate deleted with its container", "overlong answer", 23, 23, {kContainerAfterDeletion}},
        {"mavik-z3: certificate deleted with its container", "overlong answer", 25, 25, {kContainerAfterDeletion}},
        {"mavik-z3: certificate deleted with its container", "overlong answer", 27, 29,
         {kContainerAfterDeletion, kContainerReadBacks}},
        {"mavik-z3: certificate deleted with its container", "overlong answer", 31, 31, {kContainerAfterDeletion}},
        {"mavik-z3: certificate deleted with its container", "answer lost", 4, 32, {kContainerAfterDeletion}},
        {"mavik-z3: certificate deleted with its container", "card pulled", 5, 26, {kContainerAfterDeletion}},
        {"mavik-z3: certificate deleted with its container", "card pulled for a moment", 5, 26,
         {kContainerAfterDeletion}},

        {"mavik-z4: certificate written with its container", "before the call", 0, 0, {kPhantomStockKey}},
        {"mavik-z4: certificate written with its container", "refused 6581", 9, 14, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "refused 6581", 16, 61, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "refused 6A84", 9, 9, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "refused 6A84", 18, 61, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "refused 6982", 9, 9, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "refused 6982", 18, 61, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "wrong answer", 8, 8, {kNoDataAnswer}},
        {"mavik-z4: certificate written with its container", "wrong answer", 17, 17, {kNoDataAnswer}},
        {"mavik-z4: certificate written with its container", "wrong answer", 20, 20, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "wrong answer", 22, 22, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "wrong answer", 24, 24, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "wrong answer", 26, 29,
         {kNoDataAnswer, kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "wrong answer", 31, 32,
         {kNoDataAnswer, kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "wrong answer", 34, 35,
         {kNoDataAnswer, kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "wrong answer", 37, 38, {kNoDataAnswer}},
        {"mavik-z4: certificate written with its container", "wrong answer", 40, 40, {kNoDataAnswer}},
        {"mavik-z4: certificate written with its container", "wrong answer", 43, 44,
         {kNoDataAnswer, kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "wrong answer", 46, 46, {kNoDataAnswer}},
        {"mavik-z4: certificate written with its container", "wrong answer", 49, 49, {kNoDataAnswer}},
        {"mavik-z4: certificate written with its container", "wrong answer", 52, 54,
         {kContainerAfterCertificate, kNoDataAnswer}},
        {"mavik-z4: certificate written with its container", "wrong answer", 57, 57, {kNoDataAnswer}},
        {"mavik-z4: certificate written with its container", "wrong answer", 60, 60, {kNoDataAnswer}},
        {"mavik-z4: certificate written with its container", "overlong answer", 11, 11, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "overlong answer", 14, 14, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "overlong answer", 18, 18, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "overlong answer", 20, 20, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "overlong answer", 22, 22, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "overlong answer", 24, 24, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "overlong answer", 32, 32, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "overlong answer", 35, 35, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "overlong answer", 44, 44, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "overlong answer", 52, 52, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "answer lost", 8, 14, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "answer lost", 16, 60, {kContainerAfterCertificate}},
        {"mavik-z4: certificate written with its container", "card pulled", 9, 61,
         {kContainerAfterCertificate, kContainerOrder}},
        {"mavik-z4: certificate written with its container", "card pulled for a moment", 9, 61,
         {kContainerAfterCertificate, kContainerOrder}},

        {"mavik-z4: certificate deleted with its container", "before the call", 0, 0, {kPhantomStockKey}},
        {"mavik-z4: certificate deleted with its container", "no fault", 0, 0, {kIdAfterDestroy}},
        {"mavik-z4: certificate deleted with its container", "refused 6581", 5, 10, {kContainerAfterDeletion}},
        {"mavik-z4: certificate deleted with its container", "refused 6581", 12, 50, {kContainerAfterDeletion}},
        {"mavik-z4: certificate deleted with its container", "refused 6A84", 6, 6, {kContainerAfterDeletion}},
        {"mavik-z4: certificate deleted with its container", "refused 6A84", 12, 50, {kContainerAfterDeletion}},
        {"mavik-z4: certificate deleted with its container", "refused 6982", 6, 6, {kContainerAfterDeletion}},
        {"mavik-z4: certificate deleted with its container", "refused 6982", 12, 50, {kContainerAfterDeletion}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 4, 7,
         {kNoDataAnswer, kContainerReadBacks}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 13, 13, {kNoDataAnswer}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 16, 19,
         {kContainerReadBacks, kNoDataAnswer}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 21, 21, {kNoDataAnswer}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 24, 25,
         {kNoDataAnswer, kContainerReadBacks}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 27, 27, {kNoDataAnswer}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 30, 30, {kNoDataAnswer}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 33, 33, {kContainerReadBacks}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 35, 38,
         {kNoDataAnswer, kContainerReadBacks}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 40, 41, {kNoDataAnswer}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 43, 43, {kNoDataAnswer}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 46, 46, {kNoDataAnswer}},
        {"mavik-z4: certificate deleted with its container", "wrong answer", 49, 49, {kNoDataAnswer}},
        {"mavik-z4: certificate deleted with its container", "overlong answer", 7, 7, {kContainerReadBacks}},
        {"mavik-z4: certificate deleted with its container", "overlong answer", 10, 10, {kContainerAfterDeletion}},
        {"mavik-z4: certificate deleted with its container", "overlong answer", 14, 14, {kContainerReadBacks}},
        {"mavik-z4: certificate deleted with its container", "overlong answer", 16, 16, {kContainerReadBacks}},
        {"mavik-z4: certificate deleted with its container", "overlong answer", 25, 25, {kContainerReadBacks}},
        {"mavik-z4: certificate deleted with its container", "overlong answer", 33, 33, {kContainerReadBacks}},
        {"mavik-z4: certificate deleted with its container", "overlong answer", 38, 38, {kContainerReadBacks}},
        {"mavik-z4: certificate deleted with its container", "answer lost", 4, 10, {kContainerAfterDeletion}},
        {"mavik-z4: certificate deleted with its container", "answer lost", 12, 50, {kContainerAfterDeletion}},
        {"mavik-z4: certificate deleted with its container", "card pulled", 5, 22, {kContainerAfterDeletion}},
        {"mavik-z4: certificate deleted with its container", "card pulled", 36, 41, {kContainerAfterDeletion}},
        {"mavik-z4: certificate deleted with its container", "card pulled for a moment", 5, 22,
         {kContainerAfterDeletion}},
        {"mavik-z4: certificate deleted with its container", "card pulled for a moment", 36, 41,
         {kContainerAfterDeletion}},

        // Failing since a card answer of data to a command that asks for none fails the exchange: the
        // faults these cuts show were hidden while such answers passed.
        {"mavik-z3: certificate deleted with its container", "overlong answer", 4, 4, {kContainerAfterDeletion}},
        {"mavik-z3: certificate written with its container", "overlong answer", 5, 7, {kContainerAfterCertificate}},
        {"mavik-z4: certificate deleted with its container", "overlong answer", 4, 4, {kContainerAfterDeletion}},
        {"mavik-z4: certificate written with its container", "overlong answer", 8, 8, {kContainerAfterCertificate}},
        {"porvid-ecc: CA certificate into a CA place", "overlong answer", 5, 12, {kTornCertificate}},
        {"porvid-ecc: CA certificate into a CA place", "wrong answer", 9, 13, {kTornCertificate}},
        {"porvid-ecc: certificate into a key pair's free place", "overlong answer", 5, 6, {kTornCertificate}},
        {"porvid-z3-full: certificate into a key pair's free place", "overlong answer", 6, 8, {kTornCertificate}},
        {"porvid-z3-full: certificate replacing the one under its label", "overlong answer", 5, 7, {kTornCertificate}},
        {"porvid-z3-full: certificate replacing the one under its label", "wrong answer", 6, 6, {kTornCertificate}},
        {"porvid-z4: EC private key imported", "overlong answer", 4, 4, {kFreeTestReads}},
        {"porvid-z4: EC private key imported", "overlong answer", 6, 6, {kFreeTestReads}},
        {"porvid-z4: EC private key imported", "wrong answer", 6, 6, {kFreeTestReads}},
        {"porvid-z4: RSA private key imported", "overlong answer", 1, 1, {kSelectionReadAsMissing}},
        {"porvid-z4: RSA private key imported", "overlong answer", 4, 4, {kFreeTestReads}},
        {"porvid-z4: RSA private key imported", "overlong answer", 6, 6, {kFreeTestReads}},
        {"porvid-z4: RSA private key imported", "wrong answer", 1, 1, {kSelectionReadAsMissing}},
        {"porvid-z4: RSA private key imported", "wrong answer", 6, 6, {kFreeTestReads}},
        {"porvid-z4: certificate into a key pair's free place", "overlong answer", 7, 7, {kTornCertificate}},
    };
    // Returned by reference, so no call copies the rows.
    return kCells;
}

// Looks a cell up by operation name, fault name and command number, and returns the first row that
// covers it. For ("porvid-ecc: CA certificate into a CA place", "wrong answer", 8), the walk meets
// the 5-to-8 row and returns it, with kNoDataAnswer as its reason. At command 9 it passes that row
// and, further down, meets the 9-to-13 row of the closing group, whose reason is kTornCertificate.
const KnownFailure* ListedFailure(const std::string& operation, const std::string& fault, int at) {
    // A linear walk over every row on each call. Operation and fault are compared as whole
    // strings, exactly and case-sensitively, and then the command is checked against from and to
    // with both ends inclusive. Where two rows cover the same cell, the one listed earlier wins
    // and its reasons are the ones returned. Command 0 meets only the 0-to-0 rows, which name the
    // "before the call" and "no fault" cells.
    for (const KnownFailure& row : KnownFailingCells())
        if (operation == row.operation && fault == row.fault && at >= row.from && at <= row.to) return &row;
    // Returned when no row covers the cell, because the operation, the fault name or the command
    // is not listed. Examples are "refused 6581" at command 14 of "porvid-z4: certificate into a
    // key pair's free place", and at command 2 of "porvid-z4: RSA private key imported", whose
    // rows for that fault cover only 1 and 4 to 7.
    return nullptr;
}

}  // namespace sweep
