# Writes oledates.csv: OLE dates and the calendar fields they stand for, computed with Python's datetime as
# 1899-12-30 plus a timedelta. Below zero the day is the integer part taken toward zero and the time the absolute
# fraction; the time rounds to the nearest second, half up. Run: python3 oledates.py > oledates.csv
import datetime
import math

BASE = datetime.datetime(1899, 12, 30)

VALUES = [
    # Day 0 and the first days.
    "0.0", "1.0", "2.0", "2.5", "2.25", "0.75",
    # Ordinary dates and times.
    "25569.0", "25569.5", "36526.0", "45000.5", "45000.75", "45000.333333333336", "12345.6789",
    "100000.123456",
    # Around February of 1900 and a leap day.
    "59.0", "60.0", "61.0", "43890.0",
    # Negative dates: day toward zero, time as the absolute fraction.
    "-0.25", "-0.5", "-1.0", "-1.25", "-1.5", "-2.75", "-36522.5", "-109205.0", "-109205.5",
    # Fractions near midnight and the rounding to a second.
    "0.99999", "0.999994", "0.999995", "1.999999", "-1.999999", "45000.000005", "45000.000006",
    "45000.499994",
    # The ends of the valid range.
    "-657434.0", "-657434.99999", "2958465.0", "2958465.5", "2958465.99999", "2958465.999994",
    # Outside it, or rounding into the year 10000.
    "2958465.999995", "2958466.0", "3000000.0", "-657435.0", "-657436.0",
]


def fields(text):
    d = float(text)
    if not (-657435.0 < d < 2958466.0):
        return None
    day = math.trunc(d)
    fraction = abs(d - day)
    try:
        moment = BASE + datetime.timedelta(days=day) + datetime.timedelta(days=fraction)
    except OverflowError:
        return None
    if moment.microsecond >= 500000:
        try:
            moment += datetime.timedelta(seconds=1)
        except OverflowError:
            return None
    moment = moment.replace(microsecond=0)
    return moment


print("date,valid,year,month,day,hour,minute,second,dayofweek")
for text in VALUES:
    moment = fields(text)
    if moment is None:
        print(f"{text},0,0,0,0,0,0,0,0")
        continue
    # Sunday is 0.
    weekday = (moment.weekday() + 1) % 7
    print(f"{text},1,{moment.year},{moment.month},{moment.day},{moment.hour},{moment.minute},{moment.second},"
          f"{weekday}")
