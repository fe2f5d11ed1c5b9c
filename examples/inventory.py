"""Prices orders; one names an item that has no price (make demo)."""

PRICES = {'apple': 3, 'pear': 4, 'plum': 2}


def price_of(item, quantity):
    unit = PRICES[item]
    return unit * quantity


def total(order):
    amount = 0
    for item, quantity in order:
        amount = amount + price_of(item, quantity)
    return amount


def main():
    orders = [[('apple', 2), ('pear', 1)],
              [('plum', 5), ('apple', 1)],
              [('pear', 2), ('kiwi', 1)]]
    for number, order in enumerate(orders):
        print 'order %d costs %d' % (number, total(order))


if __name__ == '__main__':
    main()
