"""Sample data that comes with the package, to try things on: 400 made-up shop sessions, 1,992
page views (one session walks home > search > product > cart > checkout ..., now and then
opening a product and its reviews at the same second)."""
import os

_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "data")


def clicks_path() -> str:
    """The sample's CSV file (columns session, time, page), for the command line:
    zelkor mine PATH --sequence session --item page --order time --minsup 0.1"""
    return os.path.join(_DATA, "clicks.csv")


def clicks():
    """The sample as a pandas DataFrame of events: session (str), time (datetime64), page
    (str). Needs pandas: pip install 'zelkor[pandas]'."""
    try:
        import pandas as pd
    except ImportError:
        raise ImportError("zelkor.datasets.clicks() needs pandas: pip install 'zelkor[pandas]'") \
            from None
    return pd.read_csv(clicks_path(), parse_dates=["time"])
