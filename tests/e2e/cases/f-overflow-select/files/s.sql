select name, name, name from customer/
