/*
 * Builds, edits and checks the derived bit-packed board of a Position, working from its game
 * record and block list. Zobrist keys come once from a seeded linear congruential generator.
 * placeStone and removeStone change a cell, its line words and updates (through setCellFull), the
 * hash and the stone list together. rebuild empties the board for a rule and replays blocks, then
 * moves. Board commands edit the record and, only while a board is built (builtRule != -1), the
 * board as well. boardIsConsistent recomputes every derived field from the cells and compares.
 */
#include "board/board.h"

#include <algorithm>
#include <cstring>

#include "board/pattern_tables.h"

// One key per cell slot and non-empty value, indexed by value - 1.
uint64_t zobristKeys[CELL_SLOTS][3];

// Shared generator state; stays 1 unless seedRandom is called before the draw.
static uint32_t randomState = 1;
// Lets buildTables skip a second draw; drawZobristKeys itself always redraws.
static bool keysDrawn = false;

void seedRandom(uint32_t seed) { randomState = seed; }

// Bits 16-30 of a classic linear congruential generator: 15 random bits.
static uint64_t draw15() {
  // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
  randomState = randomState * 214013u + 2531011u;
  return (randomState >> 16) & 0x7FFF;
}

void drawZobristKeys() {
  for (int x = 0; x < MAX_SIDE; x++)
    for (int y = 0; y < MAX_SIDE; y++)
      for (int k = 0; k < 3; k++) {
        uint64_t key = 0;
        // A zero key would leave the hash unchanged when that value is placed, so it is redrawn.
        while (key == 0) {
          uint64_t a = draw15(), b = draw15(), c = draw15(), d = draw15(), e = draw15();
          // Shifts bind tighter than ^, so the pieces sit at bits 0, 15, 30, 45 and 60; the last
          // keeps only its low 4 bits, since bits past 63 fall off.
          key = a ^ b << 15 ^ c << 30 ^ d << 45 ^ e << 60;
        }
        // Keys exist for every MAX_SIDE x MAX_SIDE cell, whatever the board size.
        zobristKeys[cellIndex(x, y)][k] = key;
      }
  keysDrawn = true;
}

void buildTables() {
  buildSearchTables();
  // The search tables are built on every call; only the keys are guarded.
  if (!keysDrawn) drawZobristKeys();
}

// ---------------------------------------------------------------------------
// Primitive steps.

void Position::placeStone(int cell, int value, bool keepList) {
  // The cell value is written before setCellFull, which runs the line updates.
  board.cells[cell] = value;
  setCellFull(cell, value);
  // The same key XORed in removeStone undoes this, so the hash is the XOR of the keys of all
  // occupied cells.
  board.hashKey ^= zobristKeys[cell][value - 1];
  // Blocks never enter the stone list.
  if (value != BLOCK && keepList) board.stones[board.stoneCount++] = cell;
}

void Position::removeStone(int cell, bool keepList) {
  // The value must be read before the cell is cleared, since it selects the key.
  const int value = board.cells[cell];
  board.cells[cell] = EMPTY;
  setCellFull(cell, EMPTY);
  board.hashKey ^= zobristKeys[cell][value - 1];
  // Only the count drops, so a stone removed with keepList must be the last one pushed;
  // takeBackMove removes only the record's last move.
  if (value != BLOCK && keepList) board.stoneCount--;
}

// ---------------------------------------------------------------------------
// Building the board.

int Position::lineLength(int index, int family) const {
  const int n = lineSize;
  // Families 0 and 1 are rows and columns. Diagonal d = x + y with n = 15: d = 0 gives 1, d = 14
  // gives 15, d = 28 gives 1.
  if (family < 2) return n;
  if (family == 2) return std::min(index, 2 * n - 2 - index) + 1;
  // Anti-diagonal index c = x - y + n: c = n gives n, c = 1 and c = 2n - 1 give 1.
  return n - std::abs(index - n);
}

// Empty-board value of a cell in one direction: pattern 1 away from the ends of
// a line long enough for a five, and the room to both sides up to 4.
void Position::emptyLineValues(int cell, int dir, int& pattern, int& room) const {
  const int x = cellX(cell), y = cellY(cell);
  int length;
  switch (dir) {
    case 0: length = lineLength(x, 0); break;
    case 1: length = lineLength(y, 1); break;
    case 2: length = lineLength(x + y, 2); break;
    default: length = lineLength(x - y + lineSize, 3); break;
  }
  const int p = linePosition(cell, dir);
  // Row of 15, p = 0: pattern 0, room 0 + 4 = 4. p = 7: pattern 1, room 4 + 4 = 8.
  pattern = (length >= 6 && p > 0 && p < length - 1) ? 1 : 0;
  room = std::min(p, 4) + std::min(length - 1 - p, 4);
}

void Position::writeEmptyLines(BoardBase& b) const {
  const int n = lineSize;
  std::memset(b.rowLines, 0, sizeof b.rowLines);
  std::memset(b.colLines, 0, sizeof b.colLines);
  std::memset(b.diagLines, 0, sizeof b.diagLines);
  std::memset(b.antiLines, 0, sizeof b.antiLines);
  // Marks 3 at position -1 (bits 8-9) and at position length; length 15 puts the top mark at bits
  // 40-41.
  auto bordered = [](int length) { return BORDER_LOW | uint64_t{3} << (2 * length + LINE_OFFSET); };
  for (int i = 0; i < n; i++) b.rowLines[i] = b.colLines[i] = bordered(n);
  for (int d = 0; d <= 2 * n - 2; d++) b.diagLines[d] = bordered(lineLength(d, 2));
  // Anti-diagonal indices run 1 ... 2n - 1, so index 0 and 2n stay zero.
  for (int c = 1; c <= 2 * n - 1; c++) b.antiLines[c] = bordered(lineLength(c, 3));
}

void Position::writeEmptyCellInfo(int cell, CellInfo& info) const {
  // Clears the set masks and scores as well.
  info = CellInfo{};
  for (int dir = 0; dir < DIRECTIONS; dir++) {
    int pattern, room;
    emptyLineValues(cell, dir, pattern, room);
    for (int k = 0; k < 2; k++) {
      info.patterns[k] |= pattern << (NIBBLE_BITS * dir);
      // Low byte Black, high byte White, each with the pattern in bits 0-3 and room in bits 4-7,
      // as room() reads them. Pattern 1 with room 8 gives 0x8181.
      info.entries[dir] = static_cast<uint16_t>(info.entries[dir] | (pattern | room << 4) << (8 * k));
      info.roomSum[k] = static_cast<int16_t>(info.roomSum[k] + room);
    }
  }
}

void Position::resetBoard() {
  const int n = lineSize;
  std::memset(board.cells, 0, sizeof board.cells);
  writeEmptyLines(board);
  std::memset(board.cellInfo, 0, sizeof board.cellInfo);
  board.scoreSum[0] = board.scoreSum[1] = 0;
  std::memset(board.learnedSum, 0, sizeof board.learnedSum);
  std::memset(board.jointSum, 0, sizeof board.jointSum);
  std::memset(board.netSum, 0, sizeof board.netSum);
  for (int x = 0; x < n; x++)
    for (int y = 0; y < n; y++) {
      const int cell = cellIndex(x, y);
      CellInfo& info = board.cellInfo[cell];
      writeEmptyCellInfo(cell, info);
      for (int k = 0; k < 2; k++) {
        // Scores are taken from the empty-board info just written, before any stone or block is
        // placed.
        info.score[k] = static_cast<int16_t>(cellScore(cell, k));
        board.scoreSum[k] += info.score[k];
      }
      // Learned sums are built up cell by cell from the empty board.
      if (tables->learned) addLearned(cell, 1);
    }
  std::memset(board.setSummary, 0, sizeof board.setSummary);
  std::memset(board.setRows, 0, sizeof board.setRows);
  // Hash 0 for an empty board, matching the XOR rule of placeStone.
  board.hashKey = 0;
  board.stoneCount = 0;
  board.iterationDepth = 0;
  finalValue = 0;
  // On a rectangular board the cells of the n x n square outside the extents become blocks, kept
  // off the stone list.
  if (xExtent != yExtent) {
    for (int x = 0; x < n; x++)
      for (int y = 0; y < n; y++)
        if (x >= xExtent || y >= yExtent) placeStone(cellIndex(x, y), BLOCK, false);
  }
}

void Position::rebuild(int rule) {
  // Freestyle reaches 4 cells along a line; every other rule reaches 5.
  updateRadius = rule == RULE_FREESTYLE ? 4 : 5;
  builtRule = rule;   // the tables and the search follow this rule from here on
  buildTables();
  tables->build(rule);
  geometry.build(lineSize, xExtent, yExtent, updateRadius);
  resetBoard();
  // Blocks go in first; moves follow in record order, so the stone list keeps play order.
  for (int i = 0; i < blockCount; i++) placeStone(blockList[i], BLOCK, false);
  for (int i = 0; i < recordCount; i++) {
    const RecordEntry& e = gameRecord[i];
    placeStone(cellIndex(e.x, e.y), e.colour, e.colour != BLOCK);
  }
}

bool Position::ensureBuilt(int rule) {
  // Nothing is done when the board is already built for this rule.
  if (rule == builtRule) return false;
  rebuild(rule);
  return true;
}

// The Renju step at the end of every board command: under Renju the board is
// always built, since every move must be checked for forbidden points.
void Position::renjuStep(int rule) {
  // Under other rules an unbuilt board stays unbuilt until ensureBuilt.
  if (rule == RULE_RENJU && builtRule != RULE_RENJU) rebuild(RULE_RENJU);
}

// ---------------------------------------------------------------------------
// Board commands.

bool Position::recordOccupies(int x, int y) const {
  // Linear scans; used only while no board is built.
  for (int i = 0; i < recordCount; i++)
    if (gameRecord[i].x == x && gameRecord[i].y == y) return true;
  for (int i = 0; i < blockCount; i++)
    if (blockList[i] == cellIndex(x, y)) return true;
  return false;
}

// True when a stone or block may go on (x, y): on the board, empty, and room
// left in the record.
bool Position::cellOccupied(int x, int y) const {
  // builtRule -1 means no board, so occupancy comes from the record and blocks.
  if (builtRule != -1) return board.cells[cellIndex(x, y)] != EMPTY;
  return recordOccupies(x, y);
}

bool Position::cellFree(int x, int y) const {
  if (x < 0 || y < 0 || x >= xExtent || y >= yExtent) return false;
  // Record and blocks share the MAX_CELLS limit, which keeps both arrays in bounds.
  if (recordCount + blockCount >= MAX_CELLS) return false;
  if (builtRule != -1) return board.cells[cellIndex(x, y)] == EMPTY;
  return !recordOccupies(x, y);
}

BoardResult Position::playMove(int x, int y, int rule) {
  if (!cellFree(x, y)) return BoardRefused;
  // Colour from parity of the record: the first move gets 1, the second 2; blocks do not shift it.
  const int colour = recordCount % 2 + 1;
  // While unbuilt, only the record changes; the next rebuild replays it.
  if (builtRule != -1) placeStone(cellIndex(x, y), colour);
  gameRecord[recordCount++] = RecordEntry{x, y, colour};
  renjuStep(rule);
  return BoardDone;
}

BoardResult Position::playOpponentMove(int x, int y, int rule) { return playMove(x, y, rule); }

BoardResult Position::playOwnMove(int x, int y, int rule) { return playMove(x, y, rule); }

BoardResult Position::placeBlock(int x, int y, int rule) {
  if (!cellFree(x, y)) return BoardRefused;
  // Blocks are placed without entering the stone list.
  if (builtRule != -1) placeStone(cellIndex(x, y), BLOCK, false);
  blockList[blockCount++] = cellIndex(x, y);
  renjuStep(rule);
  return BoardDone;
}

BoardResult Position::takeBackMove(int x, int y, int rule) {
  if (x < 0 || y < 0 || x >= xExtent || y >= yExtent) return BoardNothing;
  const int cell = cellIndex(x, y);
  // Only the last move of the record can be taken back; any other cell is looked up among the
  // blocks.
  if (recordCount > 0 && gameRecord[recordCount - 1].x == x && gameRecord[recordCount - 1].y == y) {
    if (builtRule != -1) removeStone(cell);
    recordCount--;
  } else {
    int* found = std::find(blockList, blockList + blockCount, cell);
    if (found == blockList + blockCount) return BoardNothing;
    if (builtRule != -1) removeStone(cell, false);
    // Shifts the later blocks down one, keeping their order.
    std::copy(found + 1, blockList + blockCount, found);
    blockCount--;
  }
  // Any take-back clears the last search value.
  finalValue = 0;
  renjuStep(rule);
  return BoardDone;
}

void Position::restartGame(int rule) {
  // Drops the built board; under Renju renjuStep rebuilds it at once.
  builtRule = -1;
  recordCount = 0;
  blockCount = 0;
  finalValue = 0;
  renjuStep(rule);
}

bool Position::startGame(int width, int height, int rule) {
  // A side below 1 would give a board without a single valid coordinate; it is
  // refused like an oversized one.
  if (width > MAX_SIDE || height > MAX_SIDE || width < 1 || height < 1) return false;
  xExtent = width;
  yExtent = height;
  // The square covers the longer side: 15 x 20 gives 20, and cells with x >= 15 become blocks at
  // reset.
  lineSize = std::max(width, height);
  restartGame(rule);
  return true;
}

// ---------------------------------------------------------------------------
// Consistency check: everything derived, recomputed from the stones.

bool Position::boardIsConsistent() const {
  // Thread-local static keeps the large record off the stack, with one copy per thread.
  static thread_local BoardBase expected;
  const int n = lineSize;
  expected = BoardBase{};
  writeEmptyLines(expected);
  uint64_t hash = 0;
  int stones = 0;
  for (int x = 0; x < n; x++)
    for (int y = 0; y < n; y++) {
      const int cell = cellIndex(x, y), v = board.cells[cell];
      if (v == EMPTY) continue;
      // Values above BLOCK or below zero are rejected outright.
      if (v < 0 || v > BLOCK) return false;
      expected.rowLines[x] |= static_cast<uint64_t>(v) << (2 * y + LINE_OFFSET);
      expected.colLines[y] |= static_cast<uint64_t>(v) << (2 * x + LINE_OFFSET);
      expected.diagLines[x + y] |= static_cast<uint64_t>(v) << (2 * geometry.diagPos[cell] + LINE_OFFSET);
      expected.antiLines[x - y + n] |= static_cast<uint64_t>(v) << (2 * geometry.antiPos[cell] + LINE_OFFSET);
      hash ^= zobristKeys[cell][v - 1];
      if (v != BLOCK) stones++;
    }
  // The stone count is checked here; the stone list entries are checked below.
  if (hash != board.hashKey || stones != board.stoneCount) return false;
  if (std::memcmp(expected.rowLines, board.rowLines, sizeof board.rowLines) != 0 ||
      std::memcmp(expected.colLines, board.colLines, sizeof board.colLines) != 0 ||
      std::memcmp(expected.diagLines, board.diagLines, sizeof board.diagLines) != 0 ||
      std::memcmp(expected.antiLines, board.antiLines, sizeof board.antiLines) != 0)
    return false;
  for (int i = 0; i < board.stoneCount; i++) {
    const int v = board.cells[board.stones[i]];
    if (v != BLACK && v != WHITE) return false;
  }
  int scoreSum[2] = {0, 0};
  int learnedSum[2][2] = {{0, 0}, {0, 0}};
  int jointSum[2] = {0, 0};
  int16_t netSum[2][2 * NET_WIDTH] = {};
  for (int x = 0; x < n; x++)
    for (int y = 0; y < n; y++) {
      const int cell = cellIndex(x, y);
      CellInfo info{};
      // Cells outside the extents must still hold their empty-board values.
      if (x >= xExtent || y >= yExtent) {
        writeEmptyCellInfo(cell, info);
      } else {
        for (int dir = 0; dir < DIRECTIONS; dir++) {
          const uint64_t word = lineWordOf(cell, dir);
          // Shifting by the cell's position brings its 11-cell window to the low 22 bits.
          const LineEntry e = tables->lineEntry((word >> (2 * linePosition(cell, dir))) & WINDOW_MASK);
          info.entries[dir] = static_cast<uint16_t>(tables->linePacked((word >> (2 * linePosition(cell, dir))) & WINDOW_MASK));
          for (int k = 0; k < 2; k++) {
            info.patterns[k] |= e.pattern[k] << (NIBBLE_BITS * dir);
            info.roomSum[k] = static_cast<int16_t>(info.roomSum[k] + e.room[k]);
          }
        }
      }
      const CellInfo& have = board.cellInfo[cell];
      for (int dir = 0; dir < DIRECTIONS; dir++)
        if (have.entries[dir] != info.entries[dir]) return false;
      if (tables->learned && board.cells[cell] == EMPTY) {
        const int black = jointClassOfCode[foldedCodeOf[info.patterns[0] & 0xFFFF]];
        const int white = jointClassOfCode[foldedCodeOf[info.patterns[1] & 0xFFFF]];
        jointSum[0] += tables->learnedJoint[0][black][white];
        jointSum[1] += tables->learnedJoint[1][white][black];
      }
      for (int k = 0; k < 2; k++) {
        if (have.patterns[k] != info.patterns[k] || have.roomNibbles(k) != info.roomNibbles(k) ||
            have.roomSum[k] != info.roomSum[k])
          return false;
        const int score =
            tables->handScores ? tables->combo[k][info.patterns[k]] * geometry.cellWeight[info.roomSum[k]][cell] / 64 : 0;
        if (have.score[k] != score) return false;
        scoreSum[k] += score;
        if (tables->learned && board.cells[cell] == EMPTY)
          for (int r = 0; r < 2; r++) {
            const int code = foldedCodeOf[info.patterns[k] & 0xFFFF];
            learnedSum[k][r] += tables->learnedCell[k][r][code];
            if (tables->net)
              for (int h = r * NET_WIDTH; h < (r + 1) * NET_WIDTH; h++)
                netSum[k][h] = static_cast<int16_t>(netSum[k][h] + tables->netCell[k][code][h]);
          }
        int masks[MASKED_SET_KINDS] = {0, 0, 0, 0};
        for (int dir = 0; dir < DIRECTIONS; dir++) {
          const int kind = setKindOf(info.patterns[k] >> (NIBBLE_BITS * dir));
          // Each direction's pattern value adds its direction bit to the mask of its set kind.
          if (kind >= 0) masks[kind] |= 1 << dir;
        }
        for (int kind = 0; kind < SET_KINDS; kind++) {
          bool member;
          if (kind < MASKED_SET_KINDS) {
            if (board.setMask(kind, k, cell) != masks[kind]) return false;
            member = masks[kind] != 0;
          } else {
            // The double set needs at least two directions among the four and three masks.
            member = bitCount(static_cast<uint32_t>(masks[FourCells] | masks[ThreeCells])) >= 2;
          }
          if (((board.setRows[kind][k][x] >> y) & 1) != (member ? 1 : 0)) return false;
        }
      }
    }
  for (int k = 0; k < 2; k++) {
    if (scoreSum[k] != board.scoreSum[k]) return false;
    if (learnedSum[k][0] != board.learnedSum[k][0] || learnedSum[k][1] != board.learnedSum[k][1]) return false;
    if (jointSum[k] != board.jointSum[k]) return false;
    if (std::memcmp(netSum[k], board.netSum[k], sizeof netSum[k]) != 0) return false;
    for (int kind = 0; kind < SET_KINDS; kind++) {
      int summary = 0;
      for (int x = 0; x < MAX_SIDE; x++) {
        // Rows past the square must stay empty; the summary bit x is set for each non-empty row.
        if (x >= n && board.setRows[kind][k][x] != 0) return false;
        if (board.setRows[kind][k][x] != 0) summary |= 1 << x;
      }
      if (summary != board.setSummary[kind][k]) return false;
    }
  }
  return true;
}
