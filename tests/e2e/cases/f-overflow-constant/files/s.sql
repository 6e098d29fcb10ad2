select name from customer where cust_no = <1, 2, 3, 4>/
