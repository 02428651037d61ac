/*
 * Loads point definitions from the database, judges values against them and packs the alarmed
 * points into bit words. LoadPointDefs runs ReadRows twice over one list, first for the shared
 * rows and then for the device's own, and the second pass overrides the first. The remaining
 * functions keep no state and work only on their arguments.
 */
#include "host/HostLimits.h"

#include <cstdio>
#include <cstdlib>

#include "IDbBase.h"

namespace qxhost {

bool PointAlarm(const PointDef& def, int value) {
    switch (def.rule) {
        case RULE_NOT_EQUAL: return value != def.low;
        case RULE_EQUAL: return value == def.low;
        // With Low 10 and High 0, a value of 9 alarms and 500 does not.
        case RULE_RANGE: return value < def.low || (def.high != 0 && value > def.high);
        case RULE_BELOW: return value < def.low;
        case RULE_ABOVE:
            // Here a Low of 0 switches the lower check off: with Low 0 and High 50, -5 passes,
            // whereas RULE_RANGE would alarm.
            return (def.high != 0 && value > def.high) || (def.low != 0 && value < def.low);
        default: return false;
    }
}

int AlarmWordCount(int points) {
    // Rounds up: 32 points take one word, 33 give (33 + 31) / 32 = 2.
    return points <= 32 ? 1 : (points + 31) / 32;
}

void BuildAlarmWords(const std::vector<int>& alarmed, int* words, int nWords) {
    if (!words || nWords <= 0) return;
    for (int i = 0; i < nWords; ++i) words[i] = 0;
    for (int point : alarmed) {
        if (point < 1 || point > 32 * nWords) continue;
        int k = point - 1;
        // Point 33 has k = 32 and sets bit 0 of word 1. The shift is done unsigned because point
        // 32 lands in the sign bit of an int.
        words[k / 32] = static_cast<int>(static_cast<unsigned>(words[k / 32]) | (1u << (k % 32)));
    }
}

namespace {

void ReadRows(IDbBase* db, const char* sql, bool own, std::vector<PointDef>* out) {
    int h = db->OpenQuery(sql, -1);
    if (h < 0) return;
    while (db->IsEof(h) != 1) {
        PointDef d;
        d.fld = db->GetInt(h, "Fld");
        d.var = db->GetText(h, "Var");
        d.note = db->GetText(h, "Note");
        d.scale = db->GetInt(h, "Scale");
        d.rule = db->GetInt(h, "Rule");
        d.low = db->GetInt(h, "Low");
        d.high = db->GetInt(h, "High");
        d.own = own;
        if (d.scale <= 0) d.scale = 1;
        if (d.fld > 0) {
            bool replaced = false;
            for (PointDef& o : *out)
                if (o.fld == d.fld) {
                    // In the shared pass the first row of a point wins. In the device pass the
                    // whole definition is replaced, scale and rule included, and the last row
                    // wins.
                    if (own) {
                        // A device row brings its own limits; names it may leave empty.
                        if (d.var.empty()) d.var = o.var;
                        if (d.note.empty()) d.note = o.note;
                        o = d;
                    }
                    replaced = true;
                    break;
                }
            // A device row for a point without a shared row is appended, so the list is not
            // strictly in point order.
            if (!replaced) out->push_back(d);
        }
        db->MoveNext(h);
    }
    db->CloseQuery(h);
}

}  // namespace

std::vector<PointDef> LoadPointDefs(IDbBase* db, int defType, int devType, int sid) {
    std::vector<PointDef> defs;
    if (!db) return defs;
    char sql[256];
    snprintf(sql, sizeof sql,
             "select Fld,Var,Note,Scale,Rule,Low,High from tbSMDef where Type=%d and "
             "(SID=0 or SID is null) order by Fld",
             defType);
    ReadRows(db, sql, false, &defs);
    snprintf(sql, sizeof sql,
             "select Fld,Var,Note,Scale,Rule,Low,High from tbSMDefVal where SID=%d and "
             "Type in (%d,%d) order by Fld",
             sid, defType, devType);
    ReadRows(db, sql, true, &defs);
    return defs;
}

std::string ScaledText(int value, int scale) {
    char buf[48];
    int decimals = 0;
    for (int s = scale; s >= 10 && s % 10 == 0; s /= 10) ++decimals;
    // Only the powers of ten from 10 to 10000 get fixed decimals: 5 with scale 100 gives "0.05".
    // Scale 20 also counts one decimal in the loop, so the list of scales is needed to send it to
    // three significant digits instead.
    if (scale <= 1 || decimals == 0 ||
        (scale != 10 && scale != 100 && scale != 1000 && scale != 10000)) {
        if (scale <= 1)
            snprintf(buf, sizeof buf, "%d", value);
        else
            snprintf(buf, sizeof buf, "%.3g", static_cast<double>(value) / scale);
        return buf;
    }
    snprintf(buf, sizeof buf, "%.*f", decimals, static_cast<double>(value) / scale);
    return buf;
}

}  // namespace qxhost
