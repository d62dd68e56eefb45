/* What the read-back is: its image in hex, its stored checksum against the image's, and
 * which variant's image it is; as the dialogue or as one JSON object. */
#include <stdio.h>

#include "readback/read.h"
#include "readback/read_variants.h"

#define HEX_LINE_BYTES 16
#define ERASED_BYTE 0xFF

// Variant n sits at index n - 1, so the order here decides the number that is reported.
static const ConfigData* const Variants[VARIANT_COUNT] = {
    ConfigVariant1, ConfigVariant2, ConfigVariant3, ConfigVariant4, ConfigVariant5, ConfigVariant6,
};

/* The image a table builds, compared entry by entry as the loaders build it. */
static UBYTE IsVariantImage(const UBYTE* image, const ConfigData* table) {
  // Each entry carries its own address, so a table need not be in address order.
  for (INT16 index = 0; index < SEEPROM_IMAGE_SIZE; index++) {
    if (image[table[index].addr] != table[index].data) {
      return 0;
    }
  }
  return 1;
}

/* What an image is, from the six variant tables: 1 to 6, IMAGE_ERASED or IMAGE_UNKNOWN. */
static INT16 IdentifyImage(const UBYTE* image) {
  // The first match wins: if two tables built the same image, the lower number would be reported.
  for (INT16 variant = 1; variant <= VARIANT_COUNT; variant++) {
    if (IsVariantImage(image, Variants[variant - 1])) {
      return variant;
    }
  }
  // Reached only when no table matched. A single byte other than 0xFF makes the image unknown, and
  // the stored checksum plays no part.
  for (INT16 index = 0; index < SEEPROM_IMAGE_SIZE; index++) {
    if (image[index] != ERASED_BYTE) {
      return IMAGE_UNKNOWN;
    }
  }
  return IMAGE_ERASED;
}

static void PrintWhat(INT16 what) {
  if (what == IMAGE_ERASED) {
    printf("erased");
  } else if (what == IMAGE_UNKNOWN) {
    printf("no known variant");
  } else {
    printf("variant %d", what);
  }
}

// The two errors are independent and both may be printed, followed by one shared line of advice.
// With a good checksum and no variant expected, nothing follows the stored configuration.
static void PrintDialogue(const ReadSettings* settings, INT16 what, UINT16 stored, UINT16 computed,
                          UBYTE checksum_ok, UBYTE as_expected) {
  printf("\n\nSEEPROM image:");
  for (INT16 index = 0; index < SEEPROM_IMAGE_SIZE; index++) {
    // Starts a new line labelled with the offset of its first byte: index 16 opens the second line
    // as " 16:".
    if (index % HEX_LINE_BYTES == 0) {
      printf("\n%3d:", index);
    }
    printf(" %02X", RcvMsg.SEEPROMData[index]);
  }
  printf("\nStored checksum 0x%04x, checksum of the image 0x%04x: %s", (unsigned)stored,
         (unsigned)computed, checksum_ok ? "good" : "BAD");
  printf("\nStored configuration: ");
  PrintWhat(what);

  if (!checksum_ok) {
    printf("\n\nERROR: SEEPROM checksum does not match its image\n");
  }
  if (!as_expected) {
    printf("\n\nERROR: Expected variant %d, the sensor holds ", settings->Expected);
    PrintWhat(what);
    printf("\n");
  }
  if (!checksum_ok || !as_expected) {
    if (settings->Expected != 0) {
      // The number is padded to three digits, so variant 4 names quarn004.
      printf("\nLoad the sensor again with quarn%03d.", settings->Expected);
    } else {
      printf("\nLoad the sensor again.");
    }
  } else if (settings->Expected != 0) {
    printf("\nVariant %d, as expected.", settings->Expected);
  }
}

static void PrintJsonExpected(const ReadSettings* settings) {
  if (settings->Expected != 0) {
    printf("\"expected\":%d,", settings->Expected);
  } else {
    printf("\"expected\":null,");
  }
}

// The image comes straight from RcvMsg, so this must run before anything else overwrites that
// buffer. The result string is printed unescaped and must hold no quotes or backslashes.
static void PrintJson(const ReadSettings* settings, INT16 what, UINT16 stored, UBYTE checksum_ok,
                      const char* result) {
  printf("{\"image\":\"");
  for (INT16 index = 0; index < SEEPROM_IMAGE_SIZE; index++) {
    printf("%02x", RcvMsg.SEEPROMData[index]);
  }
  printf("\",\"checksum\":\"0x%04x\",\"checksum_ok\":%s,", (unsigned)stored,
         checksum_ok ? "true" : "false");
  if (what == IMAGE_ERASED) {
    printf("\"variant\":\"erased\",");
  } else if (what == IMAGE_UNKNOWN) {
    printf("\"variant\":null,");
  } else {
    printf("\"variant\":%d,", what);
  }
  PrintJsonExpected(settings);
  printf("\"result\":\"%s\"}\n", result);
}

// Must run before ReportReadBack, which only prints and returns what is settled here. The verdict
// keeps no copy of the image, which stays in RcvMsg.
void JudgeReadBack(const ReadSettings* settings, ReadVerdict* verdict) {
  // The high byte comes first: 0x12 and 0x34 make 0x1234.
  verdict->Stored = (UINT16)((RcvMsg.MSBChksum << 8) | RcvMsg.LSBChksum);
  verdict->Computed = ComputeSEEPROMChksum(RcvMsg.SEEPROMData);
  verdict->What = IdentifyImage(RcvMsg.SEEPROMData);
  verdict->ChecksumOk = verdict->Stored == verdict->Computed ? 1 : 0;
  // Expected is 0 when no variant was asked for, and then whatever the sensor holds will do.
  verdict->AsExpected = settings->Expected == 0 || verdict->What == settings->Expected ? 1 : 0;
  // A bad checksum outranks a wrong variant, so "differs" implies that the checksum matched.
  verdict->Result = !verdict->ChecksumOk ? "bad-checksum" : !verdict->AsExpected ? "differs" : "ok";
}

INT16 ReportReadBack(const ReadSettings* settings, const ReadVerdict* verdict) {
  if (settings->Json) {
    PrintJson(settings, verdict->What, verdict->Stored, verdict->ChecksumOk, verdict->Result);
  } else {
    PrintDialogue(settings, verdict->What, verdict->Stored, verdict->Computed, verdict->ChecksumOk,
                  verdict->AsExpected);
  }
  return verdict->ChecksumOk && verdict->AsExpected ? READ_GOOD : READ_DIFFERS;
}

// Prints JSON without looking at settings->Json, so the choice is the caller's. The keys and their
// order match PrintJson, with null for what was not read.
void ReportNoAnswer(const ReadSettings* settings) {
  printf("{\"image\":null,\"checksum\":null,\"checksum_ok\":null,\"variant\":null,");
  PrintJsonExpected(settings);
  printf("\"result\":\"no-answer\"}\n");
}
