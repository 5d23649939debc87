-- A small battery-model database for the state-of-charge tests, built with the sqlite3 command-line tool:
--   sqlite3 battery.db < battery_curves.sql
-- "Lead Acid 12V" charge curve: 101 points from 11.00 V (0 %) in 0.02 V steps to 13.00 V (100 %) between
-- -40 and 60 degrees Celsius, and a hot-band curve 1 V lower from 60 degrees up; a "discharge" curve that
-- the lookup must not use; and an over-long "NiCd 1.2" curve of 150 points.
CREATE TABLE curve (name TEXT, curve_type TEXT, min REAL, max REAL, percent INTEGER, voltage REAL);
CREATE VIEW DOLV_BATTERY_CHARGE_LEVEL_VIEW AS SELECT name, curve_type, min, max, voltage FROM curve;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
INSERT INTO curve SELECT 'Lead Acid 12V', 'charge', -40, 60, i, round(11.0 + i * 0.02, 2) FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
INSERT INTO curve SELECT 'Lead Acid 12V', 'charge', 60, 200, i, round(10.0 + i * 0.02, 2) FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 100)
INSERT INTO curve SELECT 'Lead Acid 12V', 'discharge', -40, 60, i, round(5.0 + i * 0.01, 2) FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 149)
INSERT INTO curve SELECT 'NiCd 1.2', 'charge', -40, 60, i, round(1.0 + i * 0.002, 3) FROM n;
